"""Drives the EventServer with Kodi's own packet classes and prints every reply in hex.

Usage: xbmc_peer.py PORT ICON_FILE
"""
import socket
import sys

from kodi.xbmcclient import (ACTION_BUTTON, ACTION_EXECBUILTIN, ICON_PNG, PacketACTION, PacketBUTTON, PacketBYE,
                             PacketHELO, PacketPING)


def main():
    addr = ("127.0.0.1", int(sys.argv[1]))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(10)

    def reply():
        data, _ = sock.recvfrom(2048)
        print("reply", data.hex(), flush=True)

    print("port", sock.getsockname()[1], flush=True)
    helo = PacketHELO("Phone", ICON_PNG, sys.argv[2])
    print("helo datagrams", helo.num_packets(), flush=True)
    helo.send(sock, addr, uid=0x01020304)
    reply()
    PacketPING().send(sock, addr, uid=7)
    reply()
    PacketBYE().send(sock, addr, uid=7)
    PacketBUTTON(code=0xF021).send(sock, addr)                       # code only: Stop
    PacketBUTTON(code=0xF020, down=0).send(sock, addr)               # key release: ignored
    PacketBUTTON(map_name="R1", button_name="Left").send(sock, addr)  # by name
    PacketACTION("Action(Right)", ACTION_BUTTON).send(sock, addr)
    PacketACTION("ActivateWindow(TVGuide)", ACTION_EXECBUILTIN).send(sock, addr)
    PacketACTION("Mute").send(sock, addr)
    # The loop handles datagrams in order: this reply comes after all of the above.
    PacketPING().send(sock, addr, uid=0xFFFFFFFF)
    reply()


main()
