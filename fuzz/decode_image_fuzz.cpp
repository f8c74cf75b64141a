// libFuzzer entry point: the artwork decoder on arbitrary bytes, with and without a target size.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "image_cache/image_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto image = corvella::decode_image(bytes)) {
    // Touch every pixel so that a short buffer shows.
    volatile std::uint8_t sum = 0;
    for (std::uint8_t v : image->rgba) sum = static_cast<std::uint8_t>(sum + v);
    if (image->rgba.size() != static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4) {
      __builtin_trap();
    }
  }
  if (size > 0 && (data[0] & 1)) (void)corvella::decode_image(bytes, corvella::DecodeTarget{40, 60});
  return 0;
}
