#pragma once
// A square PNG of opaque black rows, made row by row through zlib: a few hundred KiB that decode to
// side * side * 4 bytes, the shape of a picture that is small on the wire and huge in memory.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::test {

inline std::string black_png(int side) {
  auto be32 = [](std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
  };
  auto chunk = [&](std::string& out, std::string_view type, std::string_view data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type) + std::string(data);
    out += body;
    be32(out, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string ihdr;
  be32(ihdr, static_cast<std::uint32_t>(side));
  be32(ihdr, static_cast<std::uint32_t>(side));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
  std::string idat;
  z_stream z{};
  ::deflateInit(&z, Z_BEST_COMPRESSION);
  std::vector<std::uint8_t> row(1 + static_cast<std::size_t>(side) * 4, 0);
  for (std::size_t i = 4; i < row.size(); i += 4) row[i] = 255;  // opaque black
  std::vector<std::uint8_t> buffer(1 << 16);
  for (int y = 0; y < side; ++y) {
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      ::deflate(&z, flush);
      idat.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
  }
  ::deflateEnd(&z);
  std::string png("\x89PNG\r\n\x1A\n", 8);
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", "");
  return png;
}

}  // namespace corvella::test
