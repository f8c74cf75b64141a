/*
 * Turns encoded artwork bytes into RGBA pixels and works out from an image URL how large the
 * picture needs to be. The decode entry point checks the input size, picks a decoder from the
 * leading bytes and passes the target on to JPEG alone; PNG and WebP come out at full size. Each
 * decoder reads the dimensions from the header first, refuses sides out of range, and only then
 * sizes the pixel buffer and decodes into it. A failure at any step gives an empty result, not a
 * partial image. No state is kept between calls.
 */
#include "image_cache/image_decode.hpp"

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <charconv>
#include <cstring>
#include <memory>

namespace corvella {

namespace {

bool side_ok(int side) { return side > 0 && side <= kMaxImageSide; }

// Widens before multiplying. With both sides at the 8192 limit the result is 268,435,456 bytes, so
// callers check the sides first.
std::size_t rgba_size(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

// 1, 2, 4 or 8: the largest reduction whose result still covers the target on every given side.
int jpeg_reduction(int width, int height, DecodeTarget target) {
  if (target.width <= 0 && target.height <= 0) return 1;
  int best = 1;
  // Sizes round up, as TJSCALED does. For 1000x1500 and a target width of 300, 1/2 gives 500 and
  // is kept, 1/4 gives 250 and stops the loop, so the answer is 2. Stopping at the first miss is
  // enough because larger divisors only shrink the result further.
  for (int d : {2, 4, 8}) {
    const int w = (width + d - 1) / d;
    const int h = (height + d - 1) / d;
    if (target.width > 0 && w < target.width) break;
    if (target.height > 0 && h < target.height) break;
    best = d;
  }
  return best;
}

// Lets every early return in decode_jpeg release the decompressor.
struct TjHandleDeleter {
  void operator()(void* h) const { tjDestroy(h); }
};

std::optional<DecodedImage> decode_jpeg(std::string_view bytes, DecodeTarget target) {
  std::unique_ptr<void, TjHandleDeleter> handle(tjInitDecompress());
  if (!handle) return std::nullopt;
  // TurboJPEG takes a non-const pointer but only reads the source.
  auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) != 0) {
    return std::nullopt;
  }
  // The limit applies to the stored size, before reduction: a JPEG 9000 pixels wide is refused
  // even if 1/8 would make it 1125.
  if (!side_ok(width) || !side_ok(height)) return std::nullopt;
  const int reduction = jpeg_reduction(width, height, target);
  const tjscalingfactor factor{1, reduction};
  DecodedImage image;
  // The decoder derives its scale from the width and height passed to tjDecompress2, so these must
  // be the exact scaled sizes, which also size the buffer.
  image.width = TJSCALED(width, factor);
  image.height = TJSCALED(height, factor);
  image.rgba.resize(rgba_size(image.width, image.height));
  // CMYK (print originals) has no conversion to RGB in the decoder: it comes out as CMYK, four
  // bytes a pixel like RGBA, and is converted below.
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  // A progressive image with an absurd number of scans is refused instead of taking minutes.
  const int flags = TJFLAG_LIMITSCANS;
  if (tjDecompress2(handle.get(), data, size, image.rgba.data(), image.width, 0, image.height,
                    cmyk ? TJPF_CMYK : TJPF_RGBA, flags) != 0 &&
      tjGetErrorCode(handle.get()) != TJERR_WARNING) {
    return std::nullopt;  // a warning (say, junk after the image) still leaves a whole picture
  }
  if (cmyk) {
    // The values are stored inverted (Adobe's convention, which nearly all CMYK JPEGs follow).
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
      std::uint8_t* p = &image.rgba[i];
      const unsigned k = p[3];
      // Inverted values make 255 mean no ink, so each channel is colour times black over 255, with
      // 127 added to round to nearest: 200 with black 128 gives 25727 / 255 = 100.
      p[0] = static_cast<std::uint8_t>((p[0] * k + 127) / 255);
      p[1] = static_cast<std::uint8_t>((p[1] * k + 127) / 255);
      p[2] = static_cast<std::uint8_t>((p[2] * k + 127) / 255);
      p[3] = 255;
    }
  }
  return image;
}

std::optional<DecodedImage> decode_png(std::string_view bytes) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
  // Declared after the successful begin call, so libpng's read state is freed on each return
  // below, including the size refusal.
  struct Release {
    png_image* p;
    ~Release() { png_image_free(p); }
  } release{&png};
  const auto width = png.width;
  const auto height = png.height;
  // Compared while still unsigned, so a huge width cannot turn negative in the cast to int.
  if (width == 0 || height == 0 || width > static_cast<png_uint_32>(kMaxImageSide) ||
      height > static_cast<png_uint_32>(kMaxImageSide)) {
    return std::nullopt;
  }
  // 8-bit sRGB with straight alpha.
  png.format = PNG_FORMAT_RGBA;
  DecodedImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.rgba.resize(rgba_size(image.width, image.height));
  // A row stride of 0 means tightly packed rows; no background is needed because the output keeps
  // its alpha.
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) return std::nullopt;
  return image;
}

std::optional<DecodedImage> decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  int width = 0;
  int height = 0;
  if (!WebPGetInfo(data, bytes.size(), &width, &height)) return std::nullopt;
  if (!side_ok(width) || !side_ok(height)) return std::nullopt;
  DecodedImage image;
  image.width = width;
  image.height = height;
  image.rgba.resize(rgba_size(width, height));
  if (!WebPDecodeRGBAInto(data, bytes.size(), image.rgba.data(), image.rgba.size(), width * 4)) return std::nullopt;
  return image;
}

// The length test comes first because substr throws when `at` lies past the end.
bool starts_with_bytes(std::string_view bytes, std::string_view magic, std::size_t at = 0) {
  return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

}  // namespace

std::optional<DecodedImage> decode_image(std::string_view bytes, DecodeTarget target) {
  if (bytes.empty() || bytes.size() > kMaxImageBytes) return std::nullopt;
  if (starts_with_bytes(bytes, "\xFF\xD8\xFF")) return decode_jpeg(bytes, target);
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1A\n")) return decode_png(bytes);
  // Bytes 4 to 7 of a RIFF file hold its length, so the two marks are tested separately.
  if (starts_with_bytes(bytes, "RIFF") && starts_with_bytes(bytes, "WEBP", 8)) return decode_webp(bytes);
  return std::nullopt;
}

// "?fillWidth=300&quality=90&maxHeight=450" gives 300 x 450. When several parameters set the same
// side, the last valid one wins.
DecodeTarget decode_target_from_url(std::string_view url) {
  DecodeTarget target;
  const auto query_start = url.find('?');
  if (query_start == std::string_view::npos) return target;
  std::string_view query = url.substr(query_start + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // After the last pair the rest becomes empty, which ends the loop.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = pair.substr(0, eq);
    std::string_view value = pair.substr(eq + 1);
    int n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole value must be a positive int: "300px", an empty value, 0 and numbers too large for
    // int are skipped, leaving any earlier value in place.
    if (ec != std::errc() || end != value.data() + value.size() || n <= 0) continue;
    if (name == "fillWidth" || name == "maxWidth") target.width = n;
    if (name == "fillHeight" || name == "maxHeight") target.height = n;
  }
  return target;
}

}  // namespace corvella
