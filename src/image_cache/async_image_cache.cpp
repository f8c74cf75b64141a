#include "image_cache/async_image_cache.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <queue>
#include <system_error>
#include <utility>

#include "core/files.hpp"
#include "core/logging.hpp"
#include "core/unicode.hpp"
#include "image_cache/decode_budget.hpp"

namespace corvella {

namespace {

struct LoadJob {
  std::string url;
  std::optional<std::string> token;
  RepaintRequest repaint;
  DecodeTarget target;
};

// A picture, or why there is none.
struct LoadResult {
  std::string url;
  std::optional<DecodedImage> image;
  std::string failure;
  bool stored = false;  // the bytes came from the disk cache: asking again reads the same bytes
};

constexpr std::string_view kUndecodable = "not a picture that decodes";

// "host:port" of a URL, without any user name or password; the text itself when it has no "//".
std::string host_of(std::string_view url) {
  const auto scheme = url.find("//");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 2);
  url = url.substr(0, url.find_first_of("/?#"));
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return std::string(url);
}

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
    if (dir_.empty()) return std::nullopt;
    // Non-blocking, so that a FIFO in the file's place cannot hold the loader.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      const int error = errno;
      // No folder (or a file in its place) is said by the write that tries to make it.
      if (error != ENOENT && error != ENOTDIR) warn_once(said_read_, "Failed to read artwork cache file {}: {}", path, error);
      return std::nullopt;
    }
    std::optional<std::string> bytes = read_all(fd, path);
    if (bytes) ::futimens(fd, nullptr);  // last use; a failure only makes the file look older
    ::close(fd);
    return bytes;
  }

  // At start, off the start-up path: a folder of the user's own that others may enter becomes
  // private again, and a folder over its bound is brought within it.
  void start() {
    if (dir_.empty()) return;
    int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // missing (made at the first write) or unusable (said by the first write)
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) {
      if (st.st_uid != ::geteuid()) {
        logger()->warn("Artwork cache folder {} belongs to another user and is open to others (mode {:o})",
                       path_text(dir_), st.st_mode & 07777);
      } else if (::fchmod(fd, 0700) != 0) {
        logger()->warn("Failed to make artwork cache folder {} private: {}", path_text(dir_), errno_text(errno));
      }
    }
    ::close(fd);
    account(0);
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

struct AsyncImageCache::Shared {
  ImageCacheOptions options;
  std::string server_prefix;  // base URL without trailing '/', then one '/'
  DiskCache disk;
  DecodeBudget budget;

  std::mutex jobs_mutex;
  std::deque<LoadJob> jobs;  // waiting for a loader, first come first served
  std::size_t loaders = 0;   // loader tasks running

  std::mutex results_mutex;
  std::deque<LoadResult> results;

  // The frames asked for when failed URLs may be tried again. Only touched on `strand`.
  using WakeTimes = std::priority_queue<std::chrono::steady_clock::time_point,
                                        std::vector<std::chrono::steady_clock::time_point>, std::greater<>>;
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer wake_timer;
  WakeTimes wakes;
  RepaintRequest wake_repaint;

  explicit Shared(ImageCacheOptions o)
      : options(std::move(o)),
        disk(options.cache_dir.empty() ? default_artwork_dir() : options.cache_dir, options.max_disk_bytes),
        budget(options.decode_budget),
        strand(asio::make_strand(options.executor)),
        wake_timer(strand) {
    if (disk.dir().empty()) {
      logger()->warn("No folder for the artwork cache (neither XDG_CACHE_HOME nor HOME is set): images are not kept");
    }
    std::string_view base = options.server_base;
    while (base.ends_with('/')) base.remove_suffix(1);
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

  // Decodes within the budget: the bytes the decode will take are granted first.
  awaitable<LoadResult> decode(std::string url, std::string bytes, DecodeTarget target) {
    LoadResult result{std::move(url), std::nullopt, std::string(kUndecodable)};
    const std::size_t need = decode_memory(bytes, target);
    if (need == 0) co_return result;  // no header that reads: nothing to decode
    DecodeBudget::Grant grant = co_await budget.acquire(need);
    result.image = co_await blocking([bytes = std::move(bytes), target] { return decode_image(bytes, target); });
    co_return result;
  }

  awaitable<LoadResult> load(const LoadJob& job) {
    std::filesystem::path path = disk.dir().empty() ? std::filesystem::path() : disk.dir() / cache_file_name(job.url);
    DecodeTarget target = job.target;
    if (target.width <= 0 && target.height <= 0) target = decode_target_from_url(job.url);
    // A readable cache file decides alone, even when its bytes do not decode.
    std::optional<std::string> cached = co_await blocking([this, path] { return disk.read(path); });
    if (cached) {
      LoadResult result = co_await decode(job.url, std::move(*cached), target);
      result.stored = true;
      co_return result;
    }

    HttpRequest request = HttpRequest::get(job.url);
    request.max_body_bytes = kMaxDownloadBytes;
    if (job.token && usable_header_value(*job.token) && job.url.starts_with(server_prefix)) {
      request.header("X-Emby-Token", *job.token);
      request.header("Authorization", "MediaBrowser Token=\"" + *job.token + "\"");
    }
    Result<HttpResponse> response = co_await options.http.send(std::move(request));
    if (!response) co_return LoadResult{job.url, std::nullopt, response.error().display()};
    if (!response->success()) co_return LoadResult{job.url, std::nullopt, status_text(response->status)};

    std::string body = std::move(response->body);
    co_await blocking([this, path, &body] {
      disk.write(path, body);
      return true;
    });
    co_return co_await decode(job.url, std::move(body), target);
  }

  // One loader: serves waiting jobs in order until none is left.
  static awaitable<void> run_loader(std::shared_ptr<Shared> self) {
    for (;;) {
      LoadJob job;
      {
        std::lock_guard lock(self->jobs_mutex);
        if (self->jobs.empty()) {
          --self->loaders;
          co_return;
        }
        job = std::move(self->jobs.front());
        self->jobs.pop_front();
      }
      LoadResult result;
      try {
        result = co_await self->load(job);
      } catch (const std::exception& e) {
        result = LoadResult{job.url, std::nullopt, e.what()};  // a failed blocking job or transfer
      } catch (...) {
        result = LoadResult{job.url, std::nullopt, "the load failed"};
      }
      {
        std::lock_guard lock(self->results_mutex);
        self->results.push_back(std::move(result));
      }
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

  // Asks for a frame after `delay`, when a failed URL may be tried again.
  static void wake_after(const std::shared_ptr<Shared>& self, std::chrono::steady_clock::duration delay,
                         RepaintRequest repaint) {
    if (!self->options.executor) return;
    asio::post(self->strand, [self, delay, repaint = std::move(repaint)]() mutable {
      const auto due = std::chrono::steady_clock::now() + delay;
      self->wake_repaint = std::move(repaint);
      const bool earlier = self->wakes.empty() || due < self->wakes.top();
      self->wakes.push(due);
      if (earlier) arm(self);
    });
  }

  static void arm(const std::shared_ptr<Shared>& self) {
    self->wake_timer.expires_at(self->wakes.top());
    self->wake_timer.async_wait([self](const boost::system::error_code& ec) {
      if (ec) return;  // re-armed for an earlier time, or the cache went
      const auto now = std::chrono::steady_clock::now();
      while (!self->wakes.empty() && self->wakes.top() <= now) self->wakes.pop();
      if (self->wake_repaint) self->wake_repaint();
      if (!self->wakes.empty()) arm(self);
    });
  }
};

AsyncImageCache::AsyncImageCache(ImageCacheOptions options)
    : shared_(std::make_shared<Shared>(std::move(options))) {
  if (shared_->options.blocking) {
    asio::post(shared_->options.blocking, [shared = shared_] { shared->disk.start(); });
  }
}

AsyncImageCache::~AsyncImageCache() {
  if (!shared_->options.executor) return;
  asio::post(shared_->strand, [shared = shared_] {
    shared->wakes = {};
    shared->wake_repaint = nullptr;
    shared->wake_timer.cancel();
  });
}

const DecodeBudget& AsyncImageCache::decode_budget() const { return shared_->budget; }

AsyncImageCache::TimePoint AsyncImageCache::now() const {
  return shared_->options.clock ? shared_->options.clock() : std::chrono::steady_clock::now();
}

void AsyncImageCache::start(const RepaintRequest& repaint, const std::string& url, DecodeTarget size, Pending pending) {
  loading_.insert_or_assign(url, pending);
  std::optional<std::string> token = shared_->options.token ? shared_->options.token() : std::nullopt;
  shared_->enqueue(LoadJob{url, std::move(token), repaint, size}, shared_);
}

namespace {

// Whether a picture kept at `have` pixels is too small for `want`: by more than an eighth on a
// side, so that a window a few pixels larger does not load everything again.
bool too_small(const Texture& have, DecodeTarget want) {
  return (want.width > 0 && want.width > have.width + have.width / 8) ||
         (want.height > 0 && want.height > have.height + have.height / 8);
}

}  // namespace

ImageStatus AsyncImageCache::get_or_load(const RepaintRequest& repaint, const std::string& url, DecodeTarget size) {
  if (url.empty()) return {ImageStatus::Kind::Failed, nullptr};
  std::uint64_t stamp = ++use_counter_;
  if (auto it = textures_.find(url); it != textures_.end()) {
    Entry& entry = it->second;
    entry.stamp = stamp;
    if (entry.reduced && too_small(*entry.texture, size) && !loading_.contains(url)) {
      start(repaint, url, size, Pending{0, true});
    }
    return {ImageStatus::Kind::Ready, entry.texture};
  }
  if (auto it = failed_.find(url); it != failed_.end()) {
    if (now() < it->second.retry_at) return {ImageStatus::Kind::Failed, nullptr};
    const unsigned failures = it->second.failures;
    failed_.erase(it);
    start(repaint, url, size, Pending{failures, false});
    return {ImageStatus::Kind::Loading, nullptr};
  }
  if (loading_.contains(url)) return {ImageStatus::Kind::Loading, nullptr};
  start(repaint, url, size, Pending{});
  return {ImageStatus::Kind::Loading, nullptr};
}

void AsyncImageCache::retry_failed() {
  for (auto& [url, failure] : failed_) failure.retry_at = TimePoint::min();
}

void AsyncImageCache::failed(const RepaintRequest& repaint, std::string url, unsigned failures_before,
                             const std::string& reason, bool final) {
  const TimePoint at = now();
  const ImageCacheOptions& o = shared_->options;
  // 30 s, 1, 2, 4, 8 min, then 10 min.
  std::chrono::steady_clock::duration pause = o.retry_pause;
  for (unsigned i = 0; i < failures_before && pause < o.max_retry_pause; ++i) pause *= 2;
  pause = std::min<std::chrono::steady_clock::duration>(pause, o.max_retry_pause);
  if (failures_before == 0) {
    // A new failure: said when it begins a burst of its host's failures. Failed retries say
    // nothing and do not keep a burst going.
    std::string host = host_of(url);
    auto [burst, fresh] = bursts_.try_emplace(host, at);
    if (fresh || at - burst->second >= o.max_retry_pause) {
      logger()->warn("Failed to load artwork from {}: {}", log::escape(unicode::lossy_utf8(host)),
                     log::escape(unicode::lossy_utf8(reason)));
    }
    burst->second = at;
  }
  if (final) {
    // Stored bytes that do not decode would fail the same way after any pause.
    failed_.insert_or_assign(std::move(url), Failure{failures_before + 1, TimePoint::max()});
    return;
  }
  failed_.insert_or_assign(std::move(url), Failure{failures_before + 1, at + pause});
  Shared::wake_after(shared_, pause, repaint);
}

void AsyncImageCache::update(const RepaintRequest& repaint, const TextureUploader& upload) {
  std::deque<LoadResult> results;
  {
    std::unique_lock lock(shared_->results_mutex, std::try_to_lock);
    if (lock.owns_lock()) results.swap(shared_->results);
  }
  bool created = false;
  for (LoadResult& r : results) {
    Pending pending;
    if (auto it = loading_.find(r.url); it != loading_.end()) {
      pending = it->second;
      loading_.erase(it);
    }
    TextureHandle texture = r.image && upload ? upload(*r.image, r.url) : nullptr;
    if (texture) {
      const bool reduced = r.image->reduced();
      textures_.insert_or_assign(std::move(r.url), Entry{std::move(texture), ++use_counter_, reduced});
      created = true;
      continue;
    }
    if (pending.upgrade) {
      // The smaller picture stays; it is not asked for again.
      if (auto it = textures_.find(r.url); it != textures_.end()) {
        it->second.reduced = false;
        continue;
      }
    }
    failed(repaint, std::move(r.url), pending.failures, r.image ? "the texture could not be made" : r.failure,
           r.stored && !r.image);
  }

  if (textures_.size() > kMaxTextures) {
    std::vector<std::pair<std::uint64_t, const std::string*>> by_age;
    by_age.reserve(textures_.size());
    for (const auto& [url, entry] : textures_) by_age.emplace_back(entry.stamp, &url);
    std::size_t drop = textures_.size() - kTexturesAfterEviction;
    std::nth_element(by_age.begin(), by_age.begin() + static_cast<std::ptrdiff_t>(drop - 1), by_age.end());
    std::vector<std::string> doomed;
    doomed.reserve(drop);
    for (std::size_t i = 0; i < drop; ++i) doomed.push_back(*by_age[i].second);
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

std::filesystem::path default_artwork_dir() {
  const std::filesystem::path base = user_base_dir("XDG_CACHE_HOME", ".cache");
  return base.empty() ? base : base / "corvella" / "artwork";
}

}  // namespace corvella
