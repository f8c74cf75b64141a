#include "image_cache/image_decode.hpp"

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <stb_image_resize.h>

#include <algorithm>
#include <charconv>
#include <cmath>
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

// Scales a decoded picture down to width x height, or hands it back when it already has that size.
std::optional<DecodedImage> fit(DecodedImage image, int full_width, int full_height, DecodeTarget target) {
  image.full_width = full_width;
  image.full_height = full_height;
  const DecodeTarget size = fitted_size(image.width, image.height, target);
  if (size.width == image.width && size.height == image.height) return image;
  DecodedImage out;
  out.width = size.width;
  out.height = size.height;
  out.full_width = full_width;
  out.full_height = full_height;
  out.rgba.resize(rgba_size(out.width, out.height));
  // Area averages (the box filter, the cheapest that never aliases when shrinking) in linear
  // light, the colours weighted by their alpha, so that neither dark fringes nor the colour of
  // transparent pixels bleed in.
  if (stbir_resize_uint8_generic(image.rgba.data(), image.width, image.height, 0, out.rgba.data(), out.width,
                                 out.height, 0, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_BOX, STBIR_COLORSPACE_SRGB,
                                 nullptr) == 0) {
    return std::nullopt;
  }
  return out;
}

// Lets every early return in decode_jpeg release the decompressor.
struct TjHandleDeleter {
  void operator()(void* h) const { tjDestroy(h); }
};

struct JpegHeader {
  int width = 0;
  int height = 0;
  int colorspace = 0;
};

std::optional<JpegHeader> jpeg_header(void* handle, std::string_view bytes) {
  // TurboJPEG takes a non-const pointer but only reads the source.
  auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
  JpegHeader h;
  int subsampling = 0;
  if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(bytes.size()), &h.width, &h.height, &subsampling,
                          &h.colorspace) != 0) {
    return std::nullopt;
  }
  if (!side_ok(h.width) || !side_ok(h.height)) return std::nullopt;
  return h;
}

// The number of components of a progressive JPEG (whose decoder keeps the coefficients of the
// whole image, two bytes a sample, whatever the output scale), or 0 for a sequential one.
int progressive_components(std::string_view bytes) {
  std::size_t i = 2;  // after SOI
  while (i + 4 <= bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[i]) != 0xFF) return 0;
    const auto marker = static_cast<std::uint8_t>(bytes[i + 1]);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      i += 2;
      continue;
    }
    const std::size_t length = static_cast<std::uint8_t>(bytes[i + 2]) * 256u + static_cast<std::uint8_t>(bytes[i + 3]);
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      const bool progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      if (!progressive || i + 9 >= bytes.size()) return 0;
      return static_cast<std::uint8_t>(bytes[i + 9]);
    }
    if (marker == 0xDA || marker == 0xD9) return 0;
    i += 2 + length;
  }
  return 0;
}

std::size_t jpeg_memory(std::string_view bytes, DecodeTarget target) {
  std::unique_ptr<void, TjHandleDeleter> handle(tjInitDecompress());
  if (!handle) return 0;
  auto h = jpeg_header(handle.get(), bytes);
  if (!h) return 0;
  const tjscalingfactor factor{1, jpeg_reduction(h->width, h->height, target)};
  const int w = TJSCALED(h->width, factor);
  const int ht = TJSCALED(h->height, factor);
  const DecodeTarget out = fitted_size(w, ht, target);
  std::size_t total = rgba_size(w, ht);
  if (out.width != w || out.height != ht) total += rgba_size(out.width, out.height);
  // 64 coefficients of two bytes for every 8x8 block of every component.
  total += static_cast<std::size_t>(progressive_components(bytes)) * rgba_size(h->width, h->height) / 2;
  return total;
}

std::optional<DecodedImage> decode_jpeg(std::string_view bytes, DecodeTarget target) {
  std::unique_ptr<void, TjHandleDeleter> handle(tjInitDecompress());
  if (!handle) return std::nullopt;
  auto header = jpeg_header(handle.get(), bytes);
  if (!header) return std::nullopt;
  auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
  const tjscalingfactor factor{1, jpeg_reduction(header->width, header->height, target)};
  DecodedImage image;
  image.width = TJSCALED(header->width, factor);
  image.height = TJSCALED(header->height, factor);
  image.rgba.resize(rgba_size(image.width, image.height));
  // CMYK (print originals) has no conversion to RGB in the decoder: it comes out as CMYK, four
  // bytes a pixel like RGBA, and is converted below.
  const bool cmyk = header->colorspace == TJCS_CMYK || header->colorspace == TJCS_YCCK;
  // A progressive image with an absurd number of scans is refused instead of taking minutes.
  const int flags = TJFLAG_LIMITSCANS;
  // Any failure is one: the error code cannot tell a fatal error from a warning, since it keeps
  // the mark of a warning seen earlier in the same call, and a fatal error leaves the picture
  // unfinished.
  if (tjDecompress2(handle.get(), data, static_cast<unsigned long>(bytes.size()), image.rgba.data(), image.width, 0,
                    image.height, cmyk ? TJPF_CMYK : TJPF_RGBA, flags) != 0) {
    return std::nullopt;
  }
  if (cmyk) {
    // The values are stored inverted (Adobe's convention, which nearly all CMYK JPEGs follow).
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
      std::uint8_t* p = &image.rgba[i];
      const unsigned k = p[3];
      p[0] = static_cast<std::uint8_t>((p[0] * k + 127) / 255);
      p[1] = static_cast<std::uint8_t>((p[1] * k + 127) / 255);
      p[2] = static_cast<std::uint8_t>((p[2] * k + 127) / 255);
      p[3] = 255;
    }
  }
  return fit(std::move(image), header->width, header->height, target);
}

struct PngImage {
  png_image png;
  PngImage() {
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
  }
  ~PngImage() { png_image_free(&png); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;

  bool begin(std::string_view bytes) {
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return false;
    return png.width > 0 && png.height > 0 && png.width <= static_cast<png_uint_32>(kMaxImageSide) &&
           png.height <= static_cast<png_uint_32>(kMaxImageSide);
  }
  int width() const { return static_cast<int>(png.width); }
  int height() const { return static_cast<int>(png.height); }
};

std::size_t png_memory(std::string_view bytes, DecodeTarget target) {
  PngImage png;
  if (!png.begin(bytes)) return 0;
  const DecodeTarget out = fitted_size(png.width(), png.height(), target);
  std::size_t total = rgba_size(png.width(), png.height());
  if (out.width != png.width() || out.height != png.height()) total += rgba_size(out.width, out.height);
  return total;
}

std::optional<DecodedImage> decode_png(std::string_view bytes, DecodeTarget target) {
  PngImage png;
  if (!png.begin(bytes)) return std::nullopt;
  // 8-bit sRGB with straight alpha.
  png.png.format = PNG_FORMAT_RGBA;
  DecodedImage image;
  image.width = png.width();
  image.height = png.height();
  image.rgba.resize(rgba_size(image.width, image.height));
  if (!png_image_finish_read(&png.png, nullptr, image.rgba.data(), 0, nullptr)) return std::nullopt;
  return fit(std::move(image), png.width(), png.height(), target);
}

std::optional<WebPBitstreamFeatures> webp_features(std::string_view bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &features) != VP8_STATUS_OK) {
    return std::nullopt;
  }
  if (!side_ok(features.width) || !side_ok(features.height)) return std::nullopt;
  return features;
}

std::size_t webp_memory(std::string_view bytes, DecodeTarget target) {
  auto features = webp_features(bytes);
  if (!features) return 0;
  const DecodeTarget out = fitted_size(features->width, features->height, target);
  std::size_t total = rgba_size(out.width, out.height);
  // A lossless picture is decoded whole (its pixels refer back to any earlier one), and so is the
  // alpha plane of a lossy one; a lossy picture's colours go row by row.
  const std::size_t pixels = rgba_size(features->width, features->height) / 4;
  if (features->format == 2) {
    total += pixels * 4;
  } else if (features->has_alpha) {
    total += pixels;
  }
  return total;
}

std::optional<DecodedImage> decode_webp(std::string_view bytes, DecodeTarget target) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::nullopt;
  auto features = webp_features(bytes);
  if (!features) return std::nullopt;
  const DecodeTarget size = fitted_size(features->width, features->height, target);
  DecodedImage image;
  image.width = size.width;
  image.height = size.height;
  image.full_width = features->width;
  image.full_height = features->height;
  image.rgba.resize(rgba_size(size.width, size.height));
  if (image.reduced()) {
    config.options.use_scaling = 1;
    config.options.scaled_width = size.width;
    config.options.scaled_height = size.height;
  }
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.rgba.data();
  config.output.u.RGBA.stride = size.width * 4;
  config.output.u.RGBA.size = image.rgba.size();
  const VP8StatusCode status = WebPDecode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return std::nullopt;
  return image;
}

// The length test comes first because substr throws when `at` lies past the end.
bool starts_with_bytes(std::string_view bytes, std::string_view magic, std::size_t at = 0) {
  return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

enum class Format { None, Jpeg, Png, Webp };

Format format_of(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxImageBytes) return Format::None;
  if (starts_with_bytes(bytes, "\xFF\xD8\xFF")) return Format::Jpeg;
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1A\n")) return Format::Png;
  if (starts_with_bytes(bytes, "RIFF") && starts_with_bytes(bytes, "WEBP", 8)) return Format::Webp;
  return Format::None;
}

}  // namespace

DecodeTarget fitted_size(int width, int height, DecodeTarget target) {
  double scale = 0;
  if (target.width > 0) scale = std::max(scale, static_cast<double>(target.width) / width);
  if (target.height > 0) scale = std::max(scale, static_cast<double>(target.height) / height);
  if (scale <= 0 || scale >= 1) return {width, height};
  // Rounded up, so that the side that decides meets its target exactly and the other one covers.
  auto side = [scale](int full) { return std::clamp(static_cast<int>(std::ceil(full * scale - 1e-6)), 1, full); };
  return {side(width), side(height)};
}

std::optional<DecodedImage> decode_image(std::string_view bytes, DecodeTarget target) {
  switch (format_of(bytes)) {
    case Format::Jpeg: return decode_jpeg(bytes, target);
    case Format::Png: return decode_png(bytes, target);
    case Format::Webp: return decode_webp(bytes, target);
    case Format::None: break;
  }
  return std::nullopt;
}

std::size_t decode_memory(std::string_view bytes, DecodeTarget target) {
  switch (format_of(bytes)) {
    case Format::Jpeg: return jpeg_memory(bytes, target);
    case Format::Png: return png_memory(bytes, target);
    case Format::Webp: return webp_memory(bytes, target);
    case Format::None: break;
  }
  return 0;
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
