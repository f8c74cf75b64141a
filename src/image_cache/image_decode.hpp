#pragma once
// Artwork decoding: JPEG (libjpeg-turbo), PNG (libpng) and WebP (libwebp), recognised from the
// bytes themselves, into straight-alpha RGBA8.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvella {

// Larger encoded images are refused (the download cap of the artwork cache).
inline constexpr std::size_t kMaxImageBytes = 32u << 20;
// Images wider or higher than this are refused before any pixel memory is taken.
inline constexpr int kMaxImageSide = 8192;

// Decoded artwork: `width` x `height` pixels of straight-alpha RGBA8, rows top to bottom, no
// padding (rgba.size() == width * height * 4). Straight alpha matches the blend of the ImGui
// OpenGL back end.
struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// The size an image is drawn at, when known; 0 leaves that side free. A JPEG at least twice as
// large as the target on every given side is decoded at 1/2, 1/4 or 1/8 of its size, the
// smallest scale that still covers the target.
struct DecodeTarget {
  int width = 0;
  int height = 0;
};

// Decodes JPEG, PNG or WebP bytes into RGBA8. Nothing when the bytes are none of these, do not
// decode, exceed kMaxImageBytes, or either side of the image exceeds kMaxImageSide.
std::optional<DecodedImage> decode_image(std::string_view bytes, DecodeTarget target = {});

// The target a media server image URL asks the server for ("fillWidth", "fillHeight",
// "maxWidth", "maxHeight" query parameters); nothing given means no target.
DecodeTarget decode_target_from_url(std::string_view url);

}  // namespace corvella
