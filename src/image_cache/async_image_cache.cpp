#include "image_cache/async_image_cache.hpp"

#include <algorithm>
#include <bit>
#include <boost/asio/co_spawn.hpp>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/files.hpp"

namespace corvella {

namespace {

struct LoadJob {
  std::string url;
  std::optional<std::string> token;
  RepaintRequest repaint;
};

struct LoadResult {
  std::string url;
  std::optional<DecodedImage> image;
};

// A header value must not smuggle a line break (or a NUL) into the request.
bool usable_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The whole file, or nothing when it is missing, unreadable or larger than a download may be.
std::optional<std::string> read_cache_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0 || static_cast<std::uint64_t>(size) > AsyncImageCache::kMaxDownloadBytes) return std::nullopt;
  in.seekg(0, std::ios::beg);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!in.read(bytes.data(), size)) return std::nullopt;
  return bytes;
}

// Writes the file through a temporary file in the same folder and a rename, so that a crash or a
// full disk never leaves a truncated file behind. Failures are ignored (the image still shows).
void write_cache_file(const std::filesystem::path& dir, const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  replace_file(path, bytes);
}

}  // namespace

struct AsyncImageCache::Shared {
  ImageCacheOptions options;
  std::string server_prefix;  // base URL without trailing '/', then one '/'

  std::mutex jobs_mutex;
  std::deque<LoadJob> jobs;  // waiting for a loader, first come first served
  std::size_t loaders = 0;   // loader tasks running

  std::mutex results_mutex;
  std::deque<LoadResult> results;

  explicit Shared(ImageCacheOptions o) : options(std::move(o)) {
    std::string_view base = options.server_base;
    while (base.ends_with('/')) base.remove_suffix(1);
    server_prefix = std::string(base) + "/";
  }

  template <class Fn>
  awaitable<std::invoke_result_t<Fn>> blocking(Fn fn) {
    using R = std::invoke_result_t<Fn>;
    auto job = [fn = std::move(fn)]() mutable -> awaitable<R> { co_return fn(); };
    R result = co_await asio::co_spawn(options.blocking, std::move(job), use_awaitable);
    co_return result;
  }

  awaitable<std::optional<DecodedImage>> load(const LoadJob& job) {
    std::filesystem::path path = options.cache_dir / cache_file_name(job.url);
    const DecodeTarget target = decode_target_from_url(job.url);
    auto read_and_decode = [path, target]() -> std::optional<std::optional<DecodedImage>> {
      auto bytes = read_cache_file(path);
      if (!bytes) return std::nullopt;
      return decode_image(*bytes, target);
    };
    // A readable cache file decides alone, even when its bytes do not decode.
    std::optional<std::optional<DecodedImage>> cached = co_await blocking(std::move(read_and_decode));
    if (cached) co_return std::move(*cached);

    HttpRequest request = HttpRequest::get(job.url);
    request.max_body_bytes = kMaxDownloadBytes;
    if (job.token && usable_header_value(*job.token) && job.url.starts_with(server_prefix)) {
      request.header("X-Emby-Token", *job.token);
      request.header("Authorization", "MediaBrowser Token=\"" + *job.token + "\"");
    }
    Result<HttpResponse> response = co_await options.http.send(std::move(request));
    if (!response || !response->success()) co_return std::nullopt;

    auto store_and_decode = [dir = options.cache_dir, path, target, body = std::move(response->body)]() {
      write_cache_file(dir, path, body);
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
          --self->loaders;
          co_return;
        }
        job = std::move(self->jobs.front());
        self->jobs.pop_front();
      }
      std::optional<DecodedImage> image;
      try {
        image = co_await self->load(job);
      } catch (...) {
        image.reset();  // a failed blocking job or transfer gives no image
      }
      {
        std::lock_guard lock(self->results_mutex);
        self->results.push_back(LoadResult{job.url, std::move(image)});
      }
      if (job.repaint) job.repaint();
    }
  }

  void enqueue(LoadJob job, const std::shared_ptr<Shared>& self) {
    {
      std::lock_guard lock(jobs_mutex);
      jobs.push_back(std::move(job));
      if (loaders >= kMaxConcurrentLoads) return;
      ++loaders;
    }
    spawn(options.executor, run_loader(self), "artwork loader");
  }
};

AsyncImageCache::AsyncImageCache(ImageCacheOptions options)
    : shared_(std::make_shared<Shared>(std::move(options))) {}

AsyncImageCache::~AsyncImageCache() = default;

ImageStatus AsyncImageCache::get_or_load(const RepaintRequest& repaint, const std::string& url) {
  if (url.empty()) return {ImageStatus::Kind::Failed, nullptr};
  std::uint64_t stamp = ++use_counter_;
  if (auto it = textures_.find(url); it != textures_.end()) {
    it->second.stamp = stamp;
    return {ImageStatus::Kind::Ready, it->second.texture};
  }
  if (failed_.contains(url)) return {ImageStatus::Kind::Failed, nullptr};
  if (!loading_.insert(url).second) return {ImageStatus::Kind::Loading, nullptr};
  std::optional<std::string> token = shared_->options.token ? shared_->options.token() : std::nullopt;
  shared_->enqueue(LoadJob{url, std::move(token), repaint}, shared_);
  return {ImageStatus::Kind::Loading, nullptr};
}

void AsyncImageCache::update(const RepaintRequest& repaint, const TextureUploader& upload) {
  std::deque<LoadResult> results;
  {
    std::unique_lock lock(shared_->results_mutex, std::try_to_lock);
    if (lock.owns_lock()) results.swap(shared_->results);
  }
  bool created = false;
  for (LoadResult& r : results) {
    loading_.erase(r.url);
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
    std::size_t drop = textures_.size() - kTexturesAfterEviction;
    std::nth_element(by_age.begin(), by_age.begin() + static_cast<std::ptrdiff_t>(drop - 1), by_age.end());
    std::vector<std::string> doomed;
    doomed.reserve(drop);
    for (std::size_t i = 0; i < drop; ++i) doomed.push_back(*by_age[i].second);
    for (const std::string& url : doomed) textures_.erase(url);
  }

  if (created && repaint) repaint();
}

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
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < 8; ++k) m |= byte_at(i + k) << (8 * k);
    v3 ^= m;
    round();
    v0 ^= m;
  }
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
  std::snprintf(name, sizeof name, "%016" PRIx64 ".cache", hash_url(url));
  return name;
}

}  // namespace corvella
