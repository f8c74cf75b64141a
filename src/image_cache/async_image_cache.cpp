/*
 * Serves artwork by URL from textures in memory, then from a disk folder, then over HTTP.
 * get_or_load answers at once and queues a job on a miss; a limited number of loader coroutines
 * take the jobs, leave disk access and decoding to the blocking pool and queue the results. update
 * turns those results into textures, so an image stays Loading until update is called. The two
 * queues are guarded by mutexes, but the texture, loading and failed sets are used without a lock,
 * so get_or_load and update must not run at the same time.
 */
#include "image_cache/async_image_cache.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <boost/asio/co_spawn.hpp>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/files.hpp"
#include "core/logging.hpp"
#include "core/unicode.hpp"

namespace corvella {

namespace {

// The token is fetched when the job is queued, not when a loader gets to it.
struct LoadJob {
  std::string url;
  std::optional<std::string> token;
  RepaintRequest repaint;
};

// An empty image means that loading failed, and update then marks the URL as failed.
struct LoadResult {
  std::string url;
  std::optional<DecodedImage> image;
};

// A header value must not smuggle a line break (or a NUL) into the request.
bool usable_header_value(std::string_view value) {
  // The length 3 is given explicitly, since a view made from the bare literal would end before the
  // NUL and not search for it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::shared_ptr<spdlog::logger> logger() { return log::get("corvella::image_cache"); }

std::string path_text(const std::filesystem::path& path) { return log::escape(unicode::lossy_utf8(path.string())); }

std::string errno_text(int error) { return std::system_category().message(error); }

// "0123456789abcdef.cache": the files the cache itself writes, the only ones it counts and evicts.
bool is_cache_file_name(std::string_view name) {
  // 22 is 16 hex digits plus the 6 characters of ".cache". Upper-case digits are refused because
  // cache_file_name writes lower-case ones.
  if (name.size() != 22 || !name.ends_with(".cache")) return false;
  return std::all_of(name.begin(), name.begin() + 16, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Blocking file I/O, on the blocking pool. Each kind of failure is said once per run: a full disk
// or a read-only folder would otherwise log every image.
class DiskCache {
 public:
  DiskCache(std::filesystem::path dir, std::uint64_t max_bytes) : dir_(std::move(dir)), max_bytes_(max_bytes) {}

  const std::filesystem::path& dir() const { return dir_; }

  // The whole file, or nothing when it is missing, unreadable or larger than a download may be.
  // A file that is read counts as used now (its modification time), for the eviction.
  std::optional<std::string> read(const std::filesystem::path& path) {
    // An empty folder path turns the disk cache off, for reading and writing alike.
    if (dir_.empty()) return std::nullopt;
    // Non-blocking, so that a FIFO in the file's place cannot hold the loader.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      const int error = errno;
      // A missing file is the ordinary cache miss and is not worth a warning.
      if (error != ENOENT) warn_once(said_read_, "Failed to read artwork cache file {}: {}", path, error);
      return std::nullopt;
    }
    std::optional<std::string> bytes = read_all(fd, path);
    if (bytes) ::futimens(fd, nullptr);  // last use; a failure only makes the file look older
    ::close(fd);
    return bytes;
  }

  // Replaces the file (through a temporary file and a rename, so a crash or a full disk never
  // leaves a truncated file behind), then keeps the folder within its bound.
  void write(const std::filesystem::path& path, std::string_view bytes) {
    if (dir_.empty()) return;
    if (!dir_ready_.load()) {
      std::filesystem::path failed;
      if (int error = make_private_dirs(dir_, &failed); error != 0) {
        warn_once(said_dir_, "Failed to create artwork cache folder {}: {}", failed, error);
        return;
      }
      dir_ready_ = true;
    }
    if (int error = replace_file(path, bytes); error != 0) {
      if (error == ENOENT) dir_ready_ = false;  // the folder went away: make it again next time
      warn_once(said_write_, "Failed to write artwork cache file {}: {}", path, error);
      return;
    }
    account(bytes.size());
  }

 private:
  std::optional<std::string> read_all(int fd, const std::filesystem::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      warn_once(said_read_, "Failed to read artwork cache file {}: {}", path, errno);
      return std::nullopt;
    }
    // Opening a FIFO without blocking succeeds even with no writer, so the file type has to be
    // checked on the open descriptor.
    if (!S_ISREG(st.st_mode)) {
      warn_once(said_read_, "Failed to read artwork cache file {}: {}", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
      return std::nullopt;
    }
    if (static_cast<std::uint64_t>(st.st_size) > AsyncImageCache::kMaxDownloadBytes) {
      return std::nullopt;  // never one of ours: downloads are capped
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[16384];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        warn_once(said_read_, "Failed to read artwork cache file {}: {}", path, errno);
        return std::nullopt;
      }
      if (n == 0) return bytes;
      // The file may have grown since fstat, so the limit is checked again while reading.
      if (bytes.size() + static_cast<std::size_t>(n) > AsyncImageCache::kMaxDownloadBytes) return std::nullopt;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }

  void warn_once(std::atomic<bool>& said, std::string_view format, const std::filesystem::path& path, int error) {
    // exchange returns the previous value, so when several pool threads fail at once only one of
    // them logs.
    if (said.exchange(true)) return;
    logger()->warn(fmt::runtime(format), path_text(path), errno_text(error));
  }

  // Counts the bytes written; above the bound, the files used longest ago go until the folder
  // holds at most seven eighths of it.
  void account(std::uint64_t added) {
    std::lock_guard lock(mutex_);
    // The first write of a run measures the folder. The new file has already been renamed into
    // place, so adding its size as well would count it twice.
    if (!scanned_) {
      bytes_ = 0;
      for (const Entry& e : list()) bytes_ += e.size;  // the new file included
      scanned_ = true;
    } else {
      // Replacing a file adds its full size again, so the count can run high; evict lists the
      // folder anew and corrects it.
      bytes_ += added;
    }
    if (bytes_ > max_bytes_) evict();
  }

  struct Entry {
    std::filesystem::file_time_type used;
    std::uint64_t size = 0;
    std::filesystem::path path;
  };

  std::vector<Entry> list() const {
    std::vector<Entry> entries;
    std::error_code ec;
    // The error_code overloads keep a missing folder or a failing step from throwing; the entries
    // gathered so far are returned.
    for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      if (!is_cache_file_name(it->path().filename().native())) continue;
      std::error_code entry_ec;
      if (!it->is_regular_file(entry_ec)) continue;
      Entry e;
      e.size = it->file_size(entry_ec);
      // A file can vanish between the listing and these queries, and is then left out.
      if (entry_ec) continue;
      e.used = it->last_write_time(entry_ec);
      if (entry_ec) continue;
      e.path = it->path();
      entries.push_back(std::move(e));
    }
    return entries;
  }

  // Must be called with mutex_ held, as account does.
  void evict() {
    std::vector<Entry> entries = list();
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
    std::uint64_t total = 0;
    for (const Entry& e : entries) total += e.size;
    // Going below the bound leaves room, so that not every later write evicts again. With a bound
    // of 800 bytes, eviction stops at 700 or less.
    const std::uint64_t keep = max_bytes_ - max_bytes_ / 8;
    for (const Entry& e : entries) {
      if (total <= keep) break;
      // A file that is already gone has freed its space as well. One that cannot be removed stays
      // in the total, and the next oldest is tried instead.
      if (::unlink(e.path.c_str()) == 0 || errno == ENOENT) {
        total -= e.size;
      } else {
        warn_once(said_evict_, "Failed to remove artwork cache file {}: {}", e.path, errno);
      }
    }
    bytes_ = total;
  }

  const std::filesystem::path dir_;
  const std::uint64_t max_bytes_;
  std::atomic<bool> dir_ready_{false};
  std::atomic<bool> said_dir_{false};
  std::atomic<bool> said_read_{false};
  std::atomic<bool> said_write_{false};
  std::atomic<bool> said_evict_{false};
  std::mutex mutex_;  // the byte count and the eviction
  bool scanned_ = false;
  std::uint64_t bytes_ = 0;
};

}  // namespace

// Owned jointly by the cache and every running loader. The lambdas in load capture a plain this,
// which holds because the loader awaiting them keeps its own reference.
struct AsyncImageCache::Shared {
  ImageCacheOptions options;
  std::string server_prefix;  // base URL without trailing '/', then one '/'
  DiskCache disk;

  std::mutex jobs_mutex;
  std::deque<LoadJob> jobs;  // waiting for a loader, first come first served
  std::size_t loaders = 0;   // loader tasks running

  std::mutex results_mutex;
  std::deque<LoadResult> results;

  explicit Shared(ImageCacheOptions o)
      : options(std::move(o)),
        disk(options.cache_dir.empty() ? default_artwork_dir() : options.cache_dir, options.max_disk_bytes) {
    if (disk.dir().empty()) {
      logger()->warn("No folder for the artwork cache (neither XDG_CACHE_HOME nor HOME is set): images are not kept");
    }
    std::string_view base = options.server_base;
    while (base.ends_with('/')) base.remove_suffix(1);
    // Exactly one slash ends the prefix, however many the base had. Without it, a longer host name
    // starting with the same characters would match too and be sent the token.
    server_prefix = std::string(base) + "/";
  }

  // Runs fn on the blocking executor while the calling coroutine is suspended. An exception from
  // fn comes out of the co_await, where run_loader catches it.
  template <class Fn>
  awaitable<std::invoke_result_t<Fn>> blocking(Fn fn) {
    using R = std::invoke_result_t<Fn>;
    // The lambda is handed to co_spawn uncalled, so that co_spawn keeps it, and the fn inside it,
    // alive while the coroutine runs.
    auto job = [fn = std::move(fn)]() mutable -> awaitable<R> { co_return fn(); };
    R result = co_await asio::co_spawn(options.blocking, std::move(job), use_awaitable);
    co_return result;
  }

  awaitable<std::optional<DecodedImage>> load(const LoadJob& job) {
    std::filesystem::path path = disk.dir().empty() ? std::filesystem::path() : disk.dir() / cache_file_name(job.url);
    const DecodeTarget target = decode_target_from_url(job.url);
    // The outer optional tells whether the cache had the file, the inner one whether its bytes
    // decoded.
    auto read_and_decode = [this, path, target]() -> std::optional<std::optional<DecodedImage>> {
      auto bytes = disk.read(path);
      if (!bytes) return std::nullopt;
      return decode_image(*bytes, target);
    };
    // A readable cache file decides alone, even when its bytes do not decode.
    std::optional<std::optional<DecodedImage>> cached = co_await blocking(std::move(read_and_decode));
    if (cached) co_return std::move(*cached);

    HttpRequest request = HttpRequest::get(job.url);
    // The same limit applies when reading back, so a stored download is never refused for its
    // size.
    request.max_body_bytes = kMaxDownloadBytes;
    if (job.token && usable_header_value(*job.token) && job.url.starts_with(server_prefix)) {
      request.header("X-Emby-Token", *job.token);
      request.header("Authorization", "MediaBrowser Token=\"" + *job.token + "\"");
    }
    Result<HttpResponse> response = co_await options.http.send(std::move(request));
    // A failed response is not written to disk, so it cannot stand in for the image later.
    if (!response || !response->success()) co_return std::nullopt;

    // The bytes are stored before decoding and whatever the decoder says. An undecodable body is
    // therefore kept too, and a later load finds it on disk instead of downloading it again. A
    // failed write does not stop the decoding.
    auto store_and_decode = [this, path, target, body = std::move(response->body)]() {
      disk.write(path, body);
      return decode_image(body, target);
    };
    std::optional<DecodedImage> image = co_await blocking(std::move(store_and_decode));
    co_return image;
  }

  // One loader: serves waiting jobs in order until none is left.
  static awaitable<void> run_loader(std::shared_ptr<Shared> self) {
    for (;;) {
      LoadJob job;
      {
        std::lock_guard lock(self->jobs_mutex);
        if (self->jobs.empty()) {
          // The slot is given up under the same lock that found the queue empty. A job added
          // afterwards sees the lower count and starts a new loader, so none is left waiting
          // without one.
          --self->loaders;
          co_return;
        }
        job = std::move(self->jobs.front());
        self->jobs.pop_front();
      }
      std::optional<DecodedImage> image;
      // An exception leaving this loop would end the loader without lowering the count, and its
      // URL would stay Loading for good.
      try {
        image = co_await self->load(job);
      } catch (...) {
        image.reset();  // a failed blocking job or transfer gives no image
      }
      {
        std::lock_guard lock(self->results_mutex);
        self->results.push_back(LoadResult{job.url, std::move(image)});
      }
      // Comes after the result is queued and outside the lock, so that the update this leads to
      // can find the result.
      if (job.repaint) job.repaint();
    }
  }

  void enqueue(LoadJob job, const std::shared_ptr<Shared>& self) {
    {
      std::lock_guard lock(jobs_mutex);
      jobs.push_back(std::move(job));
      // At the limit no loader is started, as the running ones look at the queue again before they
      // end.
      if (loaders >= kMaxConcurrentLoads) return;
      ++loaders;
    }
    spawn(options.executor, run_loader(self), "artwork loader");
  }
};

AsyncImageCache::AsyncImageCache(ImageCacheOptions options)
    : shared_(std::make_shared<Shared>(std::move(options))) {}

// Waits for nothing: running loaders hold Shared themselves and work through the jobs still
// queued.
AsyncImageCache::~AsyncImageCache() = default;

ImageStatus AsyncImageCache::get_or_load(const RepaintRequest& repaint, const std::string& url) {
  if (url.empty()) return {ImageStatus::Kind::Failed, nullptr};
  // Each use takes a new, higher number, so the smallest stamp marks the texture unused for
  // longest.
  std::uint64_t stamp = ++use_counter_;
  if (auto it = textures_.find(url); it != textures_.end()) {
    it->second.stamp = stamp;
    return {ImageStatus::Kind::Ready, it->second.texture};
  }
  if (failed_.contains(url)) return {ImageStatus::Kind::Failed, nullptr};
  // insert reports whether the URL was new, so asking for it on every frame still queues a single
  // job.
  if (!loading_.insert(url).second) return {ImageStatus::Kind::Loading, nullptr};
  std::optional<std::string> token = shared_->options.token ? shared_->options.token() : std::nullopt;
  shared_->enqueue(LoadJob{url, std::move(token), repaint}, shared_);
  return {ImageStatus::Kind::Loading, nullptr};
}

void AsyncImageCache::update(const RepaintRequest& repaint, const TextureUploader& upload) {
  std::deque<LoadResult> results;
  {
    // Never waits for a loader: if the lock is taken, the results stay queued for a later call.
    std::unique_lock lock(shared_->results_mutex, std::try_to_lock);
    if (lock.owns_lock()) results.swap(shared_->results);
  }
  bool created = false;
  for (LoadResult& r : results) {
    loading_.erase(r.url);
    // Without an image or an uploader the handle is null, and the URL is marked as failed just
    // like after a failed upload.
    TextureHandle texture = r.image && upload ? upload(*r.image, r.url) : nullptr;
    if (!texture) {
      failed_.insert(std::move(r.url));
      continue;
    }
    textures_.insert_or_assign(std::move(r.url), Entry{std::move(texture), ++use_counter_});
    created = true;
  }

  if (textures_.size() > kMaxTextures) {
    std::vector<std::pair<std::uint64_t, const std::string*>> by_age;
    by_age.reserve(textures_.size());
    for (const auto& [url, entry] : textures_) by_age.emplace_back(entry.stamp, &url);
    // Needs kTexturesAfterEviction to be no larger than kMaxTextures, so that drop is at least 1
    // and drop - 1 below does not wrap around.
    std::size_t drop = textures_.size() - kTexturesAfterEviction;
    // Moves the drop smallest stamps to the front without sorting the rest, as their order among
    // themselves does not matter.
    std::nth_element(by_age.begin(), by_age.begin() + static_cast<std::ptrdiff_t>(drop - 1), by_age.end());
    // by_age points at keys inside the map, which erase destroys, so the URLs are copied first.
    std::vector<std::string> doomed;
    doomed.reserve(drop);
    for (std::size_t i = 0; i < drop; ++i) doomed.push_back(*by_age[i].second);
    // An evicted URL is in none of the sets any more, so the next get_or_load queues it again and
    // may find it on disk.
    for (const std::string& url : doomed) textures_.erase(url);
  }

  if (created && repaint) repaint();
}

// SipHash with one round per 8-byte block and three final rounds. The result names the cache
// files, so any change here makes the files already stored unreachable by their URLs.
std::uint64_t hash_url(std::string_view url) {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  // The message is the URL's bytes and one 0xFF byte.
  const std::size_t length = url.size() + 1;
  auto byte_at = [&](std::size_t i) -> std::uint64_t {
    return i < url.size() ? static_cast<std::uint8_t>(url[i]) : 0xFFu;
  };
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    // Assembles the block with its lowest byte first by shifting, so the hash does not depend on
    // the machine's byte order.
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < 8; ++k) m |= byte_at(i + k) << (8 * k);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The last block holds the leftover bytes and, in its top byte, the length modulo 256. A 10-byte
  // URL has length 11: bytes 0 to 7 form a full block, and this one gets bytes 8 and 9, the 0xFF
  // and the 11.
  std::uint64_t last = static_cast<std::uint64_t>(length & 0xff) << 56;
  for (std::size_t k = 0; i + k < length; ++k) last |= byte_at(i + k) << (8 * k);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string cache_file_name(std::string_view url) {
  char name[32];
  // Padding with zeros to 16 digits keeps small hashes in the form is_cache_file_name accepts.
  std::snprintf(name, sizeof name, "%016" PRIx64 ".cache", hash_url(url));
  return name;
}

// Gives an empty path when no absolute base folder is found, which leaves the cache without a disk
// side.
std::filesystem::path default_artwork_dir() {
  const std::filesystem::path below = std::filesystem::path("corvella") / "artwork";
  // Relative values are invalid and ignored, as the XDG base directory rules say.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / below;
  }
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
    home = h;
  } else {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwuid_r also returns 0 when the user has no entry, and only found tells the difference.
    // The strings it yields lie in buffer, so the folder is copied into home before buffer goes
    // away.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
      home = found->pw_dir;
    }
  }
  if (home.empty()) return {};
  return std::filesystem::path(home) / ".cache" / below;
}

}  // namespace corvella
