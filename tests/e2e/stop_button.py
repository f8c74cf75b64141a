"""A Kodi remote that says hello, presses the Stop button and says goodbye, with Kodi's own
packet classes. Prints "ack" once the EventServer answered the greeting.

Usage: stop_button.py PORT
"""
import socket
import sys

from kodi.xbmcclient import ICON_NONE, PacketBUTTON, PacketBYE, PacketHELO


def main():
    addr = ("127.0.0.1", int(sys.argv[1]))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(10)
    PacketHELO("Remote", ICON_NONE).send(sock, addr, uid=42)
    sock.recvfrom(2048)
    print("ack", flush=True)
    PacketBUTTON(map_name="KB", button_name="stop").send(sock, addr, uid=42)
    PacketBYE().send(sock, addr, uid=42)


main()
