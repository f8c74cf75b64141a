#pragma once
// Artwork decoding: JPEG (libjpeg-turbo), PNG (libpng) and WebP (libwebp), recognised from the
// bytes themselves, into straight-alpha RGBA8 no larger than the place the picture is drawn in.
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
  // The picture's own size in its file; larger than width x height when it was scaled down.
  int full_width = 0;
  int full_height = 0;

  bool reduced() const { return width < full_width || height < full_height; }
};

// The size in pixels an image is drawn at, when known; 0 leaves that side free.
struct DecodeTarget {
  int width = 0;
  int height = 0;
};

// The size a picture of width x height is kept at for the target: scaled down (never up) with
// its proportions kept, to the smallest size that still covers the target on every given side.
DecodeTarget fitted_size(int width, int height, DecodeTarget target);

// Decodes JPEG, PNG or WebP bytes into RGBA8 of fitted_size(). A JPEG is decoded at 1/2, 1/4 or
// 1/8 of its size when that still covers the target, a WebP at the fitted size directly; the
// rest is scaled down after decoding (sRGB-correct, alpha-weighted). Nothing when the bytes are
// none of these, do not decode, exceed kMaxImageBytes, or either side of the image exceeds
// kMaxImageSide.
std::optional<DecodedImage> decode_image(std::string_view bytes, DecodeTarget target = {});

// The memory decode_image takes for these bytes at its peak, from their header alone: the pixel
// buffers, and the whole-image tables of a progressive JPEG or a lossless WebP. 0 when the bytes
// are no image whose header can be read (their decode then fails at once).
std::size_t decode_memory(std::string_view bytes, DecodeTarget target = {});

// The target a media server image URL asks the server for ("fillWidth", "fillHeight",
// "maxWidth", "maxHeight" query parameters); nothing given means no target.
DecodeTarget decode_target_from_url(std::string_view url);

}  // namespace corvella
