// The artwork cache's costs on the GUI thread (a frame's lookups, the eviction) and off it
// (decoding a poster, the file-name hash), and the memory that huge pictures take.
#include <benchmark/benchmark.h>
#include <stb_image_write.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "core/runtime.hpp"
#include "image_cache/async_image_cache.hpp"
#include "support/black_png.hpp"

namespace corvella {
namespace {

using test::black_png;

std::string encode(int width, int height, bool jpeg) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 3));
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  std::string out;
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  if (jpeg) {
    stbi_write_jpg_to_func(append, &out, width, height, 3, pixels.data(), 90);
  } else {
    stbi_write_png_to_func(append, &out, width, height, 3, pixels.data(), width * 3);
  }
  return out;
}

// A cache whose images all sit in its disk folder, so every load is a disk read.
struct DiskBackedCache {
  explicit DiskBackedCache(std::size_t images) {
    dir = std::filesystem::temp_directory_path() / ("corvella-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string png = encode(2, 3, false);
    for (std::size_t i = 0; i < images; ++i) {
      urls.push_back("http://jf:8096/Items/" + std::to_string(i) + "/Images/Primary?fillHeight=480");
      std::ofstream(dir / cache_file_name(urls.back()), std::ios::binary) << png;
    }
    ImageCacheOptions options;
    options.server_base = "http://jf:8096";
    options.cache_dir = dir;
    options.executor = runtime.executor();
    options.blocking = runtime.blocking().get_executor();
    cache.emplace(std::move(options));
  }
  ~DiskBackedCache() {
    cache.reset();
    runtime.stop();
    std::filesystem::remove_all(dir);
  }
  void load(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) cache->get_or_load({}, urls[i]);
    while (cache->loading_count() > 0) {
      cache->update({}, upload);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  Runtime runtime{2, 4};
  std::filesystem::path dir;
  std::vector<std::string> urls;
  std::optional<AsyncImageCache> cache;
  std::uintptr_t next = 0;
  TextureUploader upload = [this](const DecodedImage& image, const std::string&) {
    return std::make_shared<const Texture>(Texture{++next, image.width, image.height});
  };
};

// One frame of the dashboard or a grid: 40 cards, each looks its ready poster up.
void BM_FrameOf40ReadyLookups(benchmark::State& state) {
  DiskBackedCache c(40);
  c.load(0, 40);
  for (auto _ : state) {
    for (const std::string& url : c.urls) benchmark::DoNotOptimize(c.cache->get_or_load({}, url));
  }
  state.SetItemsProcessed(state.iterations() * 40);
}
BENCHMARK(BM_FrameOf40ReadyLookups);

// The update that finds 501 textures and drops the 101 least recently used.
void BM_EvictionFrom501To400(benchmark::State& state) {
  DiskBackedCache c(501);
  c.load(0, 500);
  for (auto _ : state) {
    state.PauseTiming();
    c.load(0, 500);  // back to 500 (the evicted ones from their disk files)
    for (std::size_t i = 0; i < 500; ++i) c.cache->get_or_load({}, c.urls[i]);
    c.cache->get_or_load({}, c.urls[500]);
    while (c.cache->loading_count() > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      // Only the drain of the one result (and the eviction it causes) is timed.
      state.ResumeTiming();
      c.cache->update({}, c.upload);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EvictionFrom501To400)->Unit(benchmark::kMicrosecond);

// A photo-like picture: smooth gradients with a little texture, as posters are.
std::string encode_photo(int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
      const int grain = ((x * 13 + y * 7) ^ (x * y)) & 15;
      p[0] = static_cast<std::uint8_t>((x * 255 / width + grain) & 0xFF);
      p[1] = static_cast<std::uint8_t>((y * 255 / height + grain) & 0xFF);
      p[2] = static_cast<std::uint8_t>(((x + y) * 127 / (width + height) + 64 + grain) & 0xFF);
    }
  }
  std::string out;
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  stbi_write_jpg_to_func(append, &out, width, height, 3, pixels.data(), 90);
  return out;
}

// A poster as the server sends it for a card (320x480), and a source four times its size
// (1000x1500) such as a server that does not scale.
void BM_DecodeJpeg(benchmark::State& state) {
  const std::string jpeg = encode_photo(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(decode_image(jpeg));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(jpeg.size()));
}
BENCHMARK(BM_DecodeJpeg)->Args({320, 480})->Args({1000, 1500})->Unit(benchmark::kMicrosecond);

// The large source drawn as a 320x480 card: decoded at half its size.
void BM_DecodeJpegForPosterCard(benchmark::State& state) {
  const std::string jpeg = encode_photo(1000, 1500);
  for (auto _ : state) benchmark::DoNotOptimize(decode_image(jpeg, DecodeTarget{320, 480}));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(jpeg.size()));
}
BENCHMARK(BM_DecodeJpegForPosterCard)->Unit(benchmark::kMicrosecond);


const std::string& huge_png() {
  static const std::string png = black_png(8192);
  return png;
}

// The huge PNG drawn as a 320x480 poster card: decoded whole, then scaled down to 480x480.
void BM_DecodeHugePngForPosterCard(benchmark::State& state) {
  const std::string& png = huge_png();
  for (auto _ : state) benchmark::DoNotOptimize(decode_image(png, DecodeTarget{320, 480}));
  state.counters["encoded_KiB"] = static_cast<double>(png.size()) / 1024;
}
BENCHMARK(BM_DecodeHugePngForPosterCard)->Unit(benchmark::kMillisecond)->Iterations(3);

long max_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Four such posters on the dashboard at once, through the whole cache (disk reads, decodes,
// texture hand-over), in a child process of its own so that its peak resident memory is its alone.
// Arguments: the decode budget in MiB (0: none, every decode at once) and whether the cards give
// their size (0: every picture kept whole, as before pictures were fitted to their cards).
// Counters: the child's peak resident memory and how far the posters raised it.
void BM_FourHugePostersPeakMemory(benchmark::State& state) {
  const std::size_t budget_mib = static_cast<std::size_t>(state.range(0));
  const bool fitted = state.range(1) != 0;
  const std::string& png = huge_png();
  for (auto _ : state) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      long figures[2] = {max_rss_kib(), 0};
      {
        DiskBackedCache c(0);
        ImageCacheOptions options;
        options.cache_dir = c.dir;
        options.executor = c.runtime.executor();
        options.blocking = c.runtime.blocking().get_executor();
        options.decode_budget = budget_mib == 0 ? std::numeric_limits<std::size_t>::max() / 2 : budget_mib << 20;
        c.cache.emplace(std::move(options));
        std::vector<std::string> urls;
        for (int i = 0; i < 4; ++i) {
          urls.push_back("http://jf:8096/Items/huge" + std::to_string(i) + "/Images/Primary");
          std::ofstream(c.dir / cache_file_name(urls.back()), std::ios::binary) << png;
        }
        for (const auto& url : urls) c.cache->get_or_load({}, url, fitted ? DecodeTarget{320, 480} : DecodeTarget{});
        // The pictures stay alive as long as their (pretend) textures would.
        std::vector<DecodedImage> kept;
        TextureUploader keep = [&kept, &c](const DecodedImage& image, const std::string&) {
          kept.push_back(image);
          return std::make_shared<const Texture>(Texture{++c.next, image.width, image.height});
        };
        while (c.cache->loading_count() > 0) {
          c.cache->update({}, keep);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        figures[1] = max_rss_kib();
      }
      [[maybe_unused]] auto written = ::write(pipe_fds[1], figures, sizeof figures);
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    long figures[2] = {0, 0};
    [[maybe_unused]] auto read = ::read(pipe_fds[0], figures, sizeof figures);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    state.counters["peak_rss_MiB"] = static_cast<double>(figures[1]) / 1024;
    state.counters["rise_MiB"] = static_cast<double>(figures[1] - figures[0]) / 1024;
  }
}
BENCHMARK(BM_FourHugePostersPeakMemory)
    ->ArgNames({"budget_MiB", "fitted"})
    ->Args({64, 1})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_CacheFileName(benchmark::State& state) {
  const std::string url = "http://jf:8096/Items/0123456789abcdef0123456789abcdef/Images/Primary?fillHeight=480&quality=90";
  for (auto _ : state) benchmark::DoNotOptimize(cache_file_name(url));
}
BENCHMARK(BM_CacheFileName);

}  // namespace
}  // namespace corvella

BENCHMARK_MAIN();
