#pragma once
// The artwork cache. Painters look an image URL up once per frame and get a texture, a loading
// mark or a failure mark at once; what is not there yet is loaded in the background (from the
// disk cache when the file exists, else over HTTP), decoded off the GUI thread and handed back as
// RGBA pixels no larger than the place they are drawn in, which `update` turns into textures on
// the GUI thread. A load that failed is tried again after a pause that grows with every failure.
//
//   AsyncImageCache cache(ImageCacheOptions{...});
//   // every frame, GUI thread, GL context current:
//   cache.update(repaint, upload_rgba_texture);
//   ImageStatus s = cache.get_or_load(repaint, item.poster_url(base), pixel_size_of_the_card);
//   if (s.kind == ImageStatus::Kind::Ready) draw(s.texture->id);
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/http_client.hpp"
#include "core/runtime.hpp"
#include "image_cache/image_decode.hpp"

namespace corvella {

class DecodeBudget;

// Asks the GUI thread for another frame. Thread-safe; an empty function asks for nothing.
using RepaintRequest = std::function<void()>;

// The program's artwork folder: empty stands for the user's own one, default_artwork_dir(),
// looked up when the cache is built. Tests give their own.
inline constexpr std::string_view kArtworkCacheDir = "";

// $XDG_CACHE_HOME/corvella/artwork when XDG_CACHE_HOME is an absolute path, else
// ~/.cache/corvella/artwork ($HOME, else the home folder of the user's account); empty when no
// home folder is known. The cache makes missing folders with mode 700.
std::filesystem::path default_artwork_dir();

// A texture made on the GUI thread. `id` is what the painters draw with (the GL texture name in
// the program). The handle's deleter frees the texture; handles are only dropped on the GUI
// thread, so a handle held by a caller stays valid after the cache evicted its entry.
struct Texture {
  std::uintptr_t id = 0;
  int width = 0;
  int height = 0;
};
using TextureHandle = std::shared_ptr<const Texture>;

// Makes a texture from a decoded image on the GUI thread with the GL context current (linear
// filtering, clamped edges, no mipmaps); the URL serves as a debug label. Null means it could
// not, and the URL counts as failed.
using TextureUploader = std::function<TextureHandle(const DecodedImage& image, const std::string& url)>;

// The answer of a lookup.
struct ImageStatus {
  enum class Kind : std::uint8_t { Ready, Loading, Failed };
  Kind kind = Kind::Loading;
  TextureHandle texture;  // Ready only

  bool ready() const { return kind == Kind::Ready; }
};

// Reads the media server's access token without waiting; nothing when none is held or the
// token's lock is busy at this moment.
using TokenReader = std::function<std::optional<std::string>()>;

inline constexpr std::uint64_t kMaxArtworkDiskBytes = std::uint64_t{512} << 20;
inline constexpr std::size_t kArtworkDecodeBudget = std::size_t{64} << 20;

struct ImageCacheOptions {
  // The media server's base URL; trailing '/' characters are ignored. Only URLs below it get the
  // token headers.
  std::string server_base;
  TokenReader token;
  std::filesystem::path cache_dir{kArtworkCacheDir};
  // The disk folder's bound: above it, the files used longest ago are deleted (down to 7/8), at
  // start and whenever new artwork arrives.
  std::uint64_t max_disk_bytes = kMaxArtworkDiskBytes;
  // The memory that the decodes in flight may take together (DecodeBudget).
  std::size_t decode_budget = kArtworkDecodeBudget;
  // A failed URL is tried again `retry_pause` after its failure, twice as long after each further
  // one, at most `max_retry_pause`. The failures of one host are said once per burst: a burst
  // ends after `max_retry_pause` without a new failure there.
  std::chrono::milliseconds retry_pause = std::chrono::seconds(30);
  std::chrono::milliseconds max_retry_pause = std::chrono::minutes(10);
  std::function<std::chrono::steady_clock::time_point()> clock;  // empty: steady_clock::now
  asio::any_io_executor executor;  // loader tasks and downloads
  asio::any_io_executor blocking;  // file reads and writes, decoding
  HttpClient http;
};

class AsyncImageCache {
 public:
  static constexpr std::size_t kMaxConcurrentLoads = 10;
  static constexpr std::size_t kMaxTextures = 500;              // more than this evicts ...
  static constexpr std::size_t kTexturesAfterEviction = 400;    // ... down to this
  static constexpr std::size_t kMaxDownloadBytes = kMaxImageBytes;  // larger answers are refused
  static constexpr int kMaxImageSide = corvella::kMaxImageSide;       // larger images are refused

  explicit AsyncImageCache(ImageCacheOptions options);
  // Drops every texture (GUI thread, GL context current). Loads still running finish on their own
  // and their results are dropped.
  ~AsyncImageCache();
  AsyncImageCache(const AsyncImageCache&) = delete;
  AsyncImageCache& operator=(const AsyncImageCache&) = delete;

  // GUI thread, any number of times per frame. An empty URL is Failed. A URL seen for the first
  // time starts a load and is Loading; the load asks `repaint` for a frame when it ends. A URL
  // that failed is Failed until its pause is over; the lookup after that tries it again.
  //
  // `size` is the size in pixels the picture is drawn at (the logical size times the display's
  // framebuffer scale); the picture is kept no larger than what covers it. {0, 0} leaves that to
  // the size the URL asks the server for, if any. A ready picture that was kept smaller than a
  // later lookup asks for (by more than an eighth) is loaded again at that size; the smaller one
  // is shown meanwhile.
  ImageStatus get_or_load(const RepaintRequest& repaint, const std::string& url, DecodeTarget size = {});

  // Lets every failed URL be tried again at its next lookup (the library was loaded again, so
  // the server is back).
  void retry_failed();

  // GUI thread, once at the start of every frame: finished loads become textures (or failures),
  // then the least recently used textures are dropped from 501 down to 400. Asks `repaint` for a
  // frame when it made a texture, and again when a URL that failed now may be tried again.
  void update(const RepaintRequest& repaint, const TextureUploader& upload);

  std::size_t texture_count() const { return textures_.size(); }
  std::size_t loading_count() const { return loading_.size(); }
  // The memory budget of the decodes in flight, for inspection.
  const DecodeBudget& decode_budget() const;

  struct Shared;  // what the loader tasks share with the cache

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Entry {
    TextureHandle texture;
    std::uint64_t stamp = 0;
    bool reduced = false;  // smaller than the picture in its file
  };
  struct Pending {
    unsigned failures = 0;  // of this URL before this load
    bool upgrade = false;   // a larger copy of a ready picture
  };
  struct Failure {
    unsigned failures = 0;
    TimePoint retry_at;
  };

  TimePoint now() const;
  void start(const RepaintRequest& repaint, const std::string& url, DecodeTarget size, Pending pending);
  // `final`: asking again cannot help (stored bytes that do not decode): no pause ends it but a
  // reload of the library.
  void failed(const RepaintRequest& repaint, std::string url, unsigned failures_before, const std::string& reason,
              bool final);

  std::shared_ptr<Shared> shared_;
  std::unordered_map<std::string, Entry> textures_;
  std::unordered_map<std::string, Pending> loading_;  // also holds the upgrades of ready URLs
  std::unordered_map<std::string, Failure> failed_;
  std::unordered_map<std::string, TimePoint> bursts_;  // host -> its latest new failure
  std::uint64_t use_counter_ = 0;
};

// SipHash-1-3 with both keys zero over the URL's bytes followed by one 0xFF byte.
std::uint64_t hash_url(std::string_view url);
// The disk cache file of a URL: the hash as 16 lower-case hex digits, then ".cache".
std::string cache_file_name(std::string_view url);

}  // namespace corvella
