// The artwork cache against a loopback HTTP server and a temporary cache folder.
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <webp/encode.h>
#include <zlib.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <boost/asio/post.hpp>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.hpp"
#include "image_cache/async_image_cache.hpp"
#include "image_cache/decode_budget.hpp"
#include "support/black_png.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"
#include "support/wait.hpp"

namespace corvella {
namespace {

using namespace std::chrono_literals;
using test::black_png;
using Kind = ImageStatus::Kind;

// Every pixel is the same RGBA value, so a decoded image can be checked at any position. Large
// pictures come out as small files, which matters where a test needs many bytes.
std::string encode_png(int width, int height, std::array<std::uint8_t, 4> pixel) {
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), pixel.begin(), pixel.end());
  std::string out;
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  stbi_write_png_to_func(append, &out, width, height, 4, pixels.data(), width * 4);
  return out;
}

// A plain picture with every sample at 200, written at quality 90. The writer hands the file over
// in pieces, so the callback has to append.
std::string encode_jpeg(int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 3), 200);
  std::string out;
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  stbi_write_jpg_to_func(append, &out, width, height, 3, pixels.data(), 90);
  return out;
}

TEST(CacheFileName, KnownVectors) {
  struct Case {
    std::string url;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"abc", "ef09e0f4895a251d.cache"},
      {"", "30406ea523c53def.cache"},
      // With the 0xFF byte exactly one 8-byte word.
      {"1234567", "b9a4f30e757fe044.cache"},
      {"http://jf:8096/Items/0123456789abcdef/Images/Primary?maxHeight=480&quality=90", "8299a86b70505aef.cache"},
      {"https://i.ytimg.com/vi/dQw4w9WgXcQ/hqdefault.jpg", "3c04d718d392af67.cache"},
      // Bytes above 0x7F are taken unsigned.
      {"http://jf/Items/Gr\xC3\xBC\xC3\x9F" "e", "7faf5acd8d198288.cache"},
  };
  for (const auto& c : cases) EXPECT_EQ(cache_file_name(c.url), c.file) << c.url;
  // The file name is this hash written as 16 hex digits plus ".cache", as the first case above
  // shows. Changing the hash would orphan the files that earlier runs left on disk.
  EXPECT_EQ(hash_url("abc"), 0xef09e0f4895a251dULL);
}

TEST(DecodeImage, PngKeepsStraightAlphaAndJpegDecodes) {
  auto png = decode_image(encode_png(3, 2, {200, 100, 50, 128}));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 3);
  EXPECT_EQ(png->height, 2);
  ASSERT_EQ(png->rgba.size(), 3u * 2u * 4u);
  // Premultiplied alpha would turn the red value 200 into about 100 (200 * 128 / 255), so this
  // comparison tells the two forms apart.
  EXPECT_EQ((std::vector<std::uint8_t>(png->rgba.begin(), png->rgba.begin() + 4)),
            (std::vector<std::uint8_t>{200, 100, 50, 128}));

  auto jpeg = decode_image(encode_jpeg(16, 9));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 16);
  EXPECT_EQ(jpeg->height, 9);
  EXPECT_EQ(jpeg->rgba[3], 255);  // opaque
}

TEST(DecodeImage, RefusesGarbageAndOversizedImages) {
  EXPECT_FALSE(decode_image(""));
  EXPECT_FALSE(decode_image("<html>not found</html>"));
  std::string truncated = encode_png(64, 64, {1, 2, 3, 255});
  // The start of the file is still a valid PNG. The missing end must make the decode fail instead
  // of giving a partly filled picture.
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(decode_image(truncated));

  // The limit of 8192 is inclusive and holds for each side on its own: 8192x1 passes, while 8193x1
  // and 1x8193 fail although they have few pixels.
  EXPECT_TRUE(decode_image(encode_png(8192, 1, {0, 0, 0, 255})));
  EXPECT_FALSE(decode_image(encode_png(8193, 1, {0, 0, 0, 255})));
  EXPECT_FALSE(decode_image(encode_png(1, 8193, {0, 0, 0, 255})));
  EXPECT_FALSE(decode_image(encode_jpeg(8193, 8)));
  // More bytes than a download may have, whatever they hold.
  std::string huge = encode_png(4, 4, {1, 2, 3, 255});
  // The padding follows a complete 4x4 PNG, so the byte count is the only thing here that can get
  // it refused.
  huge.resize(kMaxImageBytes + 1);
  EXPECT_FALSE(decode_image(huge));
}

// Headers that broke the decoder the cache used before: each must simply fail.
TEST(DecodeImage, MalformedHeadersFailCleanly) {
  // The lengths are explicit because the RIFF header contains zero bytes. Built from the bare
  // literal, that string would end after 5 bytes instead of 16.
  const std::vector<std::string> cases = {
      std::string("\xff\xd8\xff\xc4\xff\xc4\x02\xc4\xe3", 9),  // a Huffman table that overruns its bounds
      std::string("\xff\xd8\xff", 3),
      std::string("\x89PNG\r\n\x1a\n", 8),
      std::string("RIFF\x10\0\0\0WEBPVP8 ", 16),
  };
  for (const std::string& bytes : cases) EXPECT_FALSE(decode_image(bytes)) << bytes.size() << " bytes";
}

TEST(DecodeImage, WebpDecodesWithStraightAlpha) {
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < 5 * 3; ++i) pixels.insert(pixels.end(), {200, 100, 50, 128});
  std::uint8_t* encoded = nullptr;
  // Lossless encoding keeps these half-transparent pixels exact, which allows the comparison of
  // the whole buffer below. The stride is in bytes: 5 pixels of 4 bytes make 20.
  std::size_t size = WebPEncodeLosslessRGBA(pixels.data(), 5, 3, 5 * 4, &encoded);
  ASSERT_GT(size, 0u);
  // The bytes are copied out first because libwebp owns the buffer until WebPFree releases it.
  std::string webp(reinterpret_cast<const char*>(encoded), size);
  WebPFree(encoded);

  auto image = decode_image(webp);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 5);
  EXPECT_EQ(image->height, 3);
  EXPECT_EQ(image->rgba, pixels);
}

// A print original in CMYK (Adobe's inverted values), made by ImageMagick from rgb(200,100,50).
TEST(DecodeImage, CmykJpegComesOutAsRgb) {
  auto image = decode_image(test::read_file(std::filesystem::path(CORVELLA_SOURCE_DIR) / "fuzz/corpus/decode_image/cmyk.jpg"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 8);
  EXPECT_EQ(image->height, 8);
  // Row 3, column 3 starts at byte (3 * 8 + 3) * 4 = 108. The tolerance of 4 allows for the losses
  // of JPEG and of the colour conversion.
  const std::uint8_t* p = &image->rgba[(3 * 8 + 3) * 4];
  EXPECT_NEAR(p[0], 200, 4);
  EXPECT_NEAR(p[1], 100, 4);
  EXPECT_NEAR(p[2], 50, 4);
  EXPECT_EQ(p[3], 255);
}

std::string encode_webp(int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 200);
  std::uint8_t* encoded = nullptr;
  std::size_t size = WebPEncodeRGBA(pixels.data(), width, height, width * 4, 80, &encoded);
  std::string webp(reinterpret_cast<const char*>(encoded), size);
  WebPFree(encoded);
  return webp;
}

// Every format is kept at the smallest size that covers the place it is drawn in, with its
// proportions; a JPEG gets there through the decoder's own 1/2 to 1/8 scales first.
TEST(DecodeImage, PicturesAreKeptAtTheSizeTheyAreDrawnAt) {
  struct Case {
    DecodeTarget target;
    int width;
    int height;
  };
  const std::vector<Case> cases = {
      {{}, 1000, 1500},         // no target: full size
      {{320, 480}, 320, 480},   // a poster card
      {{0, 180}, 120, 180},     // only a height given
      {{1280, 0}, 1000, 1500},  // larger than the source: never scaled up
      {{600, 700}, 600, 900},   // the width decides; the height covers
      {{2000, 300}, 1000, 1500},
  };
  const std::vector<std::pair<std::string, std::string>> sources = {
      {"jpeg", encode_jpeg(1000, 1500)}, {"png", encode_png(1000, 1500, {9, 9, 9, 255})}, {"webp", encode_webp(1000, 1500)}};
  for (const auto& [format, bytes] : sources) {
    for (const Case& c : cases) {
      auto image = decode_image(bytes, c.target);
      ASSERT_TRUE(image) << format;
      EXPECT_EQ(image->width, c.width) << format << " " << c.target.width << "x" << c.target.height;
      EXPECT_EQ(image->height, c.height) << format << " " << c.target.width << "x" << c.target.height;
      EXPECT_EQ(image->rgba.size(), static_cast<std::size_t>(c.width) * c.height * 4);
      EXPECT_EQ(image->full_width, 1000);
      EXPECT_EQ(image->full_height, 1500);
      EXPECT_EQ(image->reduced(), c.width < 1000) << format;
    }
  }
  // Scaling keeps the colours, translucent ones included.
  auto png = decode_image(encode_png(400, 400, {200, 100, 50, 128}), {40, 40});
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 40);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(png->rgba[static_cast<std::size_t>(41 * 4 + i)], (std::array<int, 4>{200, 100, 50, 128}[i]), 1);
}


TEST(DecodeImage, AHugeBlackPngBecomesACardSizedPictureAndItsMemoryIsKnownBeforehand) {
  static const std::string png = black_png(8192);
  ASSERT_LT(png.size(), 300u << 10);
  constexpr std::size_t kFull = std::size_t{8192} * 8192 * 4;
  EXPECT_EQ(decode_memory(png), kFull);
  EXPECT_EQ(decode_memory(png, {320, 480}), kFull + std::size_t{480} * 480 * 4);
  auto image = decode_image(png, {320, 480});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 480);
  EXPECT_EQ(image->height, 480);
  EXPECT_EQ(image->rgba.size(), std::size_t{480} * 480 * 4);
  EXPECT_EQ((std::vector<std::uint8_t>(image->rgba.begin(), image->rgba.begin() + 4)), (std::vector<std::uint8_t>{0, 0, 0, 255}));
  EXPECT_EQ(decode_memory("<html>"), 0u);
}

// 100 bytes: a progressive JPEG of 24x16 whose only scan, an AC scan before any DC scan (which the
// decoder warns about), names a Huffman table that was never defined (a fatal error).
std::string broken_progressive_jpeg() {
  std::string j("\xFF\xD8", 2);
  j += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');          // quantisation table 0
  j += std::string("\xFF\xC2\x00\x0B\x08\x00\x10\x00\x18\x01\x01\x11\x00", 13);  // 24x16, one component
  j += std::string("\xFF\xDA\x00\x08\x01\x01\x03\x01\x3F\x00", 10);              // AC 1-63, table 3
  j += std::string(4, '\x00');
  j += std::string("\xFF\xD9", 2);
  return j;
}

TEST(DecodeImage, AJpegThatFailsToDecodeIsAFailure) {
  const std::string jpeg = broken_progressive_jpeg();
  EXPECT_EQ(jpeg.size(), 100u);
  EXPECT_FALSE(decode_image(jpeg));
  EXPECT_FALSE(decode_image(jpeg, {12, 8}));
}

// Both the fill and the max parameters count as a target, each side is read separately, and a side
// that the URL does not name stays 0, which decode_image takes as no demand.
TEST(DecodeImage, TargetFromTheImageUrl) {
  auto t = decode_target_from_url("http://jf/Items/1/Images/Primary?fillWidth=320&fillHeight=480&quality=85");
  EXPECT_EQ(t.width, 320);
  EXPECT_EQ(t.height, 480);
  t = decode_target_from_url("http://jf/Items/1/Images/Backdrop/0?maxWidth=1920&quality=85");
  EXPECT_EQ(t.width, 1920);
  EXPECT_EQ(t.height, 0);
  t = decode_target_from_url("https://i.ytimg.com/vi/x/hqdefault.jpg");
  EXPECT_EQ(t.width, 0);
  // A negative number, a number with trailing letters and an empty value each count as absent, so
  // "12abc" does not become 12.
  t = decode_target_from_url("http://jf/x?fillWidth=-3&fillHeight=12abc&maxHeight=");
  EXPECT_EQ(t.width, 0);
  EXPECT_EQ(t.height, 0);
}

// Decodes share 100 bytes: they run side by side while they fit, in the order they asked; one
// larger than the whole budget waits for the others to end and then runs alone.
TEST(DecodeBudget, GrantsInArrivalOrderAndRunsTheLargeAlone) {
  Runtime runtime(1, 1);
  DecodeBudget budget(100);
  auto ask = [&](std::size_t bytes) { return asio::co_spawn(runtime.executor(), budget.acquire(bytes), asio::use_future); };
  auto granted = [](std::future<DecodeBudget::Grant>& f) { return f.wait_for(5s) == std::future_status::ready; };
  auto waits = [](std::future<DecodeBudget::Grant>& f) { return f.wait_for(50ms) == std::future_status::timeout; };

  auto a = ask(60);
  ASSERT_TRUE(granted(a));
  auto b = ask(30);
  ASSERT_TRUE(granted(b));
  auto c = ask(50);
  EXPECT_TRUE(waits(c));
  auto d = ask(10);  // would fit, but comes after c
  EXPECT_TRUE(waits(d));
  EXPECT_EQ(budget.waiting(), 2u);
  DecodeBudget::Grant ga = a.get();
  ga.reset();
  ASSERT_TRUE(granted(c));
  ASSERT_TRUE(granted(d));
  EXPECT_EQ(budget.in_use(), 90u);

  auto large = ask(500);
  EXPECT_TRUE(waits(large));
  {
    DecodeBudget::Grant gb = b.get();
    DecodeBudget::Grant gc = c.get();
    EXPECT_TRUE(waits(large));
  }
  EXPECT_TRUE(waits(large));
  d.get().reset();
  ASSERT_TRUE(granted(large));
  auto small = ask(1);
  EXPECT_TRUE(waits(small));
  large.get().reset();
  ASSERT_TRUE(granted(small));
  small.get().reset();
  EXPECT_EQ(budget.in_use(), 0u);
  EXPECT_EQ(budget.peak(), 500u);
  runtime.stop();
}

class ImageCacheTest : public ::testing::Test {
 protected:
  // The caches go first, while the texture counter and the executors they were given still exist.
  // The runtime stops last because the loaders need it to finish.
  ~ImageCacheTest() override {
    caches_.clear();
    // Hung downloads hold their loaders: fail them and let the loaders end before the run time.
    http_.shutdown();
    // Each round pauses and then waits until a marker posted to the executor has run, which gives
    // failed downloads ten turns to unwind. The promise may live on the stack because the round
    // does not end before the marker has set it.
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(2ms);
      std::promise<void> ran;
      asio::post(runtime_.executor(), [&ran] { ran.set_value(); });
      ran.get_future().wait();
    }
    runtime_.stop();
  }

  AsyncImageCache& make_cache(const std::function<void(ImageCacheOptions&)>& adjust = {}) {
    ImageCacheOptions options;
    options.server_base = server_.url("/jf//");
    options.token = [this] { return token_; };
    options.cache_dir = dir_ / "cache";
    options.executor = runtime_.executor();
    options.blocking = runtime_.blocking().get_executor();
    options.http = http_;
    options.clock = [this] { return std::chrono::steady_clock::time_point(now_.load()); };
    if (adjust) adjust(options);
    caches_.push_back(std::make_unique<AsyncImageCache>(std::move(options)));
    return *caches_.back();
  }

  // Stands in for the graphics upload. The count goes up here and comes down in the handle's
  // deleter, so live_textures_ tells how many textures somebody still holds. The deleter uses the
  // fixture, so no handle may outlive it.
  TextureHandle upload(const DecodedImage& image) {
    ++live_textures_;
    auto* texture = new Texture{static_cast<std::uintptr_t>(++next_texture_), image.width, image.height};
    return TextureHandle(texture, [this](const Texture* t) {
      --live_textures_;
      delete t;
    });
  }

  // Runs frames until every load has been drained; false when that takes too long.
  bool settle(AsyncImageCache& cache) {
    // Each poll acts as one frame. Without the update call in here, finished loads would not be
    // handed to uploader_ and the wait could not see them through.
    return test::wait_until([&] {
      cache.update(repaint_, uploader_);
      return cache.loading_count() == 0;
    });
  }

  // Looks the URL up, lets its load finish, and answers the lookup after that.
  ImageStatus load(AsyncImageCache& cache, const std::string& url) {
    cache.get_or_load(repaint_, url);
    EXPECT_TRUE(settle(cache));
    return cache.get_or_load(repaint_, url);
  }

  std::filesystem::path cache_file(const std::string& url) const { return dir_ / "cache" / cache_file_name(url); }

  // With the error code given, a missing folder yields an empty list instead of an exception.
  std::vector<std::filesystem::path> cache_dir_entries() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "cache", ec)) out.push_back(e.path());
    return out;
  }

  Runtime runtime_{2, 2};
  HttpClient http_;
  test::FakeHttpServer server_;
  test::TempDir dir_{"corvella-artwork"};
  std::optional<std::string> token_ = "tok";
  std::atomic<int> repaints_{0};
  RepaintRequest repaint_ = [this] { ++repaints_; };
  std::atomic<int> live_textures_{0};
  int next_texture_ = 0;
  TextureUploader uploader_ = [this](const DecodedImage& image, const std::string&) { return upload(image); };
  std::vector<std::unique_ptr<AsyncImageCache>> caches_;
  // The cache's clock: moved on by the tests alone.
  std::atomic<std::chrono::steady_clock::duration> now_{std::chrono::hours(1)};
  void advance(std::chrono::steady_clock::duration d) { now_ = now_.load() + d; }
};

// Sets an environment variable (or removes it, for nothing) while it lives.
class ScopedEnv {
 public:
  // The old value is saved before the new one is set. Instances in nested scopes restore in
  // reverse order, so each puts back what it found.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string because a later setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ArtworkDir, TheUsersOwnCacheFolder) {
  struct Case {
    std::optional<std::string> xdg;
    std::string dir;
  };
  // An empty XDG_CACHE_HOME counts the same as an unset one, and a relative path is ignored. In
  // those cases the folder falls back to .cache under HOME, which is fixed below so that the
  // result does not depend on who runs the test.
  const Case cases[] = {
      {"/srv/cache", "/srv/cache/corvella/artwork"},
      {"/srv/cache/", "/srv/cache/corvella/artwork"},
      {std::nullopt, "/home/kiosk/.cache/corvella/artwork"},
      {"", "/home/kiosk/.cache/corvella/artwork"},
      {"relative/cache", "/home/kiosk/.cache/corvella/artwork"},  // not absolute: ignored
  };
  ScopedEnv home("HOME", "/home/kiosk");
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
    EXPECT_EQ(default_artwork_dir().lexically_normal(), std::filesystem::path(c.dir)) << c.xdg.value_or("(unset)");
  }
}

// Keeps the permission bits, including set-id and sticky, and drops the file type. If stat fails,
// the expectation fails and the result is 0.
std::uint32_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(ImageCacheTest, TheFolderIsTheUsersOwnAndOnlyTheUsers) {
  const std::string png = encode_png(2, 2, {1, 2, 3, 255});
  server_.on("GET", "*", test::FakeResponse::text(png, 200, "image/png"));
  const std::string url = server_.url("/jf/Items/1/Images/Primary");
  // This folder does not exist yet, so the cache has to create all three levels itself, and the
  // mode check below covers each of them. The variable must stay set until the load is done.
  ScopedEnv xdg("XDG_CACHE_HOME", (dir_ / "xdg").string());
  AsyncImageCache& cache = make_cache([](ImageCacheOptions& o) { o.cache_dir = kArtworkCacheDir; });
  ASSERT_EQ(load(cache, url).kind, Kind::Ready);
  const auto folder = dir_ / "xdg" / "corvella" / "artwork";
  EXPECT_EQ(test::read_file(folder / cache_file_name(url)), png);
  for (const auto& level : {dir_ / "xdg", dir_ / "xdg" / "corvella", folder}) EXPECT_EQ(mode_of(level), 0700u) << level;
  EXPECT_EQ(mode_of(folder / cache_file_name(url)), 0600u);
}

// Bodies need not decode to be kept: the files are the answers as downloaded.
TEST_F(ImageCacheTest, TheFolderStaysWithinItsBoundOldestUsedFirstOut) {
  server_.on("GET", "*", test::FakeResponse::text(std::string(1000, 'x')));
  const auto folder = dir_ / "cache";
  std::filesystem::create_directories(folder);
  // What an earlier run left: five old files, and a file that is not the cache's.
  std::vector<std::filesystem::path> old;
  // The names come from cache_file_name so that the cache takes the files for its own. notes.txt
  // has no such name, so its 5000 bytes are neither counted nor deleted.
  for (int i = 0; i < 5; ++i) {
    old.push_back(dir_.write("cache/" + cache_file_name("old" + std::to_string(i)), std::string(1000, 'o')));
    // Access and modification time are both set, one second apart from file to file and far in the
    // past. That makes old[0] the oldest and puts all five before anything written during the
    // test.
    const struct timespec times[2] = {{1'600'000'000 + i, 0}, {1'600'000'000 + i, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.back().c_str(), times, 0), 0);
  }
  const auto foreign = dir_.write("cache/notes.txt", std::string(5000, 'n'));
  auto bounded = [](ImageCacheOptions& o) { o.max_disk_bytes = 3500; };
  std::vector<std::string> urls;
  for (int i = 0; i < 4; ++i) urls.push_back(server_.url("/jf/Items/" + std::to_string(i)));

  // The first write finds 6000 bytes of cache files: the oldest go until at most 3062 remain.
  AsyncImageCache& cache = make_cache(bounded);
  // 3062 is 7/8 of 3500, rounded down. Five old files and the new one make 6000 bytes; dropping
  // old[0] to old[2] leaves 3000, which is low enough, so old[3] and old[4] survive.
  load(cache, urls[0]);
  EXPECT_FALSE(std::filesystem::exists(old[0]));
  EXPECT_FALSE(std::filesystem::exists(old[1]));
  EXPECT_FALSE(std::filesystem::exists(old[2]));
  EXPECT_TRUE(std::filesystem::exists(old[3]));
  EXPECT_TRUE(std::filesystem::exists(old[4]));
  EXPECT_TRUE(std::filesystem::exists(cache_file(urls[0])));
  EXPECT_TRUE(std::filesystem::exists(foreign));

  // The pauses keep the files' times clearly apart, so the order of use does not hang on how
  // finely the file system records time.
  std::this_thread::sleep_for(20ms);
  load(cache, urls[1]);  // 4000 bytes: old[3] goes
  EXPECT_FALSE(std::filesystem::exists(old[3]));
  EXPECT_TRUE(std::filesystem::exists(old[4]));
  std::this_thread::sleep_for(20ms);
  load(cache, urls[2]);  // 4000: old[4] goes
  EXPECT_FALSE(std::filesystem::exists(old[4]));

  // The next start reads urls[0] from the disk, which makes it the most recently used.
  std::this_thread::sleep_for(20ms);
  AsyncImageCache& next = make_cache(bounded);
  // Cleared so that the count below covers only the second cache, which must find urls[0] on the
  // disk.
  server_.clear_requests();
  load(next, urls[0]);
  EXPECT_EQ(server_.request_count(), 0u);
  std::this_thread::sleep_for(20ms);
  load(next, urls[3]);  // 4000: urls[1], used longest ago, goes
  EXPECT_TRUE(std::filesystem::exists(cache_file(urls[0])));
  EXPECT_FALSE(std::filesystem::exists(cache_file(urls[1])));
  EXPECT_TRUE(std::filesystem::exists(cache_file(urls[2])));
  EXPECT_TRUE(std::filesystem::exists(cache_file(urls[3])));
  EXPECT_TRUE(std::filesystem::exists(foreign));
}

// A file the cache cannot read or write is said once, with its path and the system's text; the
// images still show.
TEST_F(ImageCacheTest, UnreadableAndUnwritableFilesAreSaidOnce) {
  test::LogCapture log("corvella::image_cache");
  const std::string png = encode_png(2, 2, {1, 2, 3, 255});
  server_.on("GET", "*", test::FakeResponse::text(png, 200, "image/png"));
  std::vector<std::string> urls;
  for (int i = 0; i < 3; ++i) {
    urls.push_back(server_.url("/jf/Items/" + std::to_string(i)));
    std::filesystem::create_directories(cache_file(urls.back()));  // a folder where the file should be
  }
  AsyncImageCache& cache = make_cache();
  for (const std::string& url : urls) EXPECT_EQ(load(cache, url).kind, Kind::Ready);
  // Each of the three paths refuses both reading and writing, yet one warning of each sort is
  // logged. Both name urls[0] because load finishes one URL before the next starts.
  EXPECT_EQ(log.entries().size(), 2u) << log.text();
  EXPECT_TRUE(log.has_line("Failed to read artwork cache file " + cache_file(urls[0]).string() + ": Is a directory"))
      << log.text();
  EXPECT_TRUE(log.has_line("Failed to write artwork cache file " + cache_file(urls[0]).string() + ": Is a directory"))
      << log.text();
  for (const auto& e : log.entries()) EXPECT_EQ(e.level, spdlog::level::warn);
}

// The disk refuses more bytes (a file size limit stands in for a full disk, which root could not
// fill here without a mount).
TEST_F(ImageCacheTest, AFullDiskIsSaidOnceAndLeavesNoPartialFiles) {
  test::LogCapture log("corvella::image_cache");
  std::string noisy;
  {
    std::vector<std::uint8_t> pixels(64 * 64 * 4);
    // Random pixels hardly compress, so the PNG stays near its 64 * 64 * 4 = 16384 raw bytes. A
    // plain picture could shrink below the file size limit and be written after all. The fixed
    // seed gives the same file on each run.
    std::mt19937 noise(7);
    for (auto& p : pixels) p = static_cast<std::uint8_t>(noise());
    auto append = [](void* context, void* data, int size) {
      static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    stbi_write_png_to_func(append, &noisy, 64, 64, 4, pixels.data(), 64 * 4);
  }
  ASSERT_GT(noisy.size(), 4096u);
  server_.on("GET", "*", test::FakeResponse::text(noisy, 200, "image/png"));
  AsyncImageCache& cache = make_cache();
  std::vector<std::string> urls;
  for (int i = 0; i < 3; ++i) urls.push_back(server_.url("/jf/Items/" + std::to_string(i)));

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit raises SIGXFSZ, which by default ends the process. Once it is ignored,
  // the write returns an error that the cache can report.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered; the hard limit stays, so the process may raise it again
  // without privileges.
  struct rlimit small = saved;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::vector<Kind> kinds;
  // The limit holds for every file this process writes, so the results are only collected here and
  // compared after the limit and the signal handler are back.
  for (const std::string& url : urls) kinds.push_back(load(cache, url).kind);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Ready, Kind::Ready, Kind::Ready}));
  ASSERT_EQ(log.entries().size(), 1u) << log.text();
  EXPECT_EQ(log.entries()[0].level, spdlog::level::warn);
  EXPECT_EQ(log.lines()[0], "Failed to write artwork cache file " + cache_file(urls[0]).string() + ": File too large");
  // Neither a cache file nor a temporary one may remain after the three failed writes.
  EXPECT_TRUE(cache_dir_entries().empty());
}

TEST_F(ImageCacheTest, AReadOnlyFolderOrHomeIsSaidOnce) {
  // Root may write to a folder whatever its mode bits say, so the 0500 folders below would refuse
  // nothing in a privileged run.
  if (test::rerun_unprivileged() == test::Rerun::Done) return;
  const std::string png = encode_png(2, 2, {1, 2, 3, 255});
  server_.on("GET", "*", test::FakeResponse::text(png, 200, "image/png"));
  std::vector<std::string> urls;
  for (int i = 0; i < 3; ++i) urls.push_back(server_.url("/jf/Items/" + std::to_string(i)));

  {
    test::LogCapture log("corvella::image_cache");
    const auto folder = dir_ / "read-only";
    std::filesystem::create_directory(folder);
    // The user may list and enter the folder but not create files in it, so reading finds nothing
    // and every write is denied.
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    AsyncImageCache& cache = make_cache([&](ImageCacheOptions& o) { o.cache_dir = folder; });
    for (const std::string& url : urls) EXPECT_EQ(load(cache, url).kind, Kind::Ready);
    ASSERT_EQ(log.entries().size(), 1u) << log.text();
    EXPECT_EQ(log.lines()[0],
              "Failed to write artwork cache file " + (folder / cache_file_name(urls[0])).string() + ": Permission denied");
  }
  {
    // A new capture and a new cache: the warning is given once per cache, so this one reports its
    // own failure, and the lines of the first block are not counted here.
    test::LogCapture log("corvella::image_cache");
    const auto home = dir_ / "home";
    std::filesystem::create_directory(home);
    ASSERT_EQ(::chmod(home.c_str(), 0500), 0);
    ScopedEnv home_env("HOME", home.string());
    // With this variable unset, the folder is derived from HOME, which is the read-only directory
    // here.
    ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
    AsyncImageCache& cache = make_cache([](ImageCacheOptions& o) { o.cache_dir = kArtworkCacheDir; });
    for (const std::string& url : urls) EXPECT_EQ(load(cache, url).kind, Kind::Ready);
    ASSERT_EQ(log.entries().size(), 1u) << log.text();
    // The message names .cache, the first level that could not be made, and not the full artwork
    // path. No separate write warnings follow for the three images.
    EXPECT_EQ(log.lines()[0], "Failed to create artwork cache folder " + (home / ".cache").string() + ": Permission denied");
    ::chmod(home.c_str(), 0700);
  }
  ::chmod((dir_ / "read-only").c_str(), 0700);
}

TEST_F(ImageCacheTest, MissDownloadsStoresTheBytesAndTheNextStartReadsTheDisk) {
  const std::string png = encode_png(4, 6, {10, 20, 30, 255});
  server_.on("GET", "/jf/Items/1/Images/Primary", test::FakeResponse::text(png, 200, "image/png"));
  const std::string url = server_.url("/jf/Items/1/Images/Primary");

  AsyncImageCache& cache = make_cache();
  // Two lookups of a new URL in one frame start one load.
  EXPECT_EQ(cache.get_or_load(repaint_, url).kind, Kind::Loading);
  // The first lookup registers the URL, so the second finds it already loading. The request count
  // of 1 further down confirms that only one download ran.
  EXPECT_EQ(cache.get_or_load(repaint_, url).kind, Kind::Loading);
  ASSERT_TRUE(settle(cache));
  ImageStatus status = cache.get_or_load(repaint_, url);
  ASSERT_EQ(status.kind, Kind::Ready);
  // The sides differ so that swapping width and height would show.
  EXPECT_EQ(status.texture->width, 4);
  EXPECT_EQ(status.texture->height, 6);
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_GE(repaints_.load(), 2);  // the loader's and the update's

  // The file holds the body exactly, and no temporary file is left beside it.
  EXPECT_EQ(test::read_file(cache_file(url)), png);
  EXPECT_EQ(cache_dir_entries(), std::vector<std::filesystem::path>{cache_file(url)});

  // A new cache on the same folder (the next start) is served from the disk.
  AsyncImageCache& next = make_cache();
  EXPECT_EQ(load(next, url).kind, Kind::Ready);
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(ImageCacheTest, TokenHeadersOnlyForTheMediaServer) {
  const std::string png = encode_png(1, 1, {0, 0, 0, 255});
  server_.on("GET", "*", test::FakeResponse::text(png, 200, "image/png"));
  struct Case {
    std::string path;
    std::optional<std::string> token;
    bool headers;
  };
  // The token goes out only when the URL continues the base with a slash. "/jf.evil" merely begins
  // with the same letters and "/jf" ends at the base, so both go without. Withholding the token
  // does not stop the download: all six cases must still end as Ready.
  const std::vector<Case> cases = {
      {"/jf/Items/a/Images/Primary", "tok", true},
      {"/jf/Items/b/Images/Primary", std::nullopt, false},  // no token, or its lock was busy
      {"/vi/xyz/hqdefault.jpg", "tok", false},              // another host's picture
      {"/jf.evil/Items/c", "tok", false},                   // not below the base URL
      {"/jf", "tok", false},
      {"/jf/Items/d", "t\r\nX-Injected: 1", false},         // a token that would add a header
  };
  AsyncImageCache& cache = make_cache();
  for (const auto& c : cases) {
    // token_ has no lock. It may be changed here because the previous load has settled and the
    // next has not begun. Each case has its own path, since a URL that is already loaded would
    // send no request.
    token_ = c.token;
    server_.clear_requests();
    EXPECT_EQ(load(cache, server_.url(c.path)).kind, Kind::Ready) << c.path;
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u) << c.path;
    if (c.headers) {
      EXPECT_EQ(requests[0].header("X-Emby-Token"), "tok") << c.path;
      EXPECT_EQ(requests[0].header("Authorization"), "MediaBrowser Token=\"tok\"") << c.path;
    } else {
      EXPECT_FALSE(requests[0].header("X-Emby-Token")) << c.path;
      EXPECT_FALSE(requests[0].header("Authorization")) << c.path;
      EXPECT_FALSE(requests[0].header("X-Injected")) << c.path;
    }
  }
}

TEST_F(ImageCacheTest, FailedLoadsAreNotTriedAgainBeforeTheirPause) {
  struct Case {
    std::string path;
    test::FakeResponse answer;
    bool file_written;
  };
  std::vector<Case> cases;
  cases.push_back({"/jf/missing", test::FakeResponse::text("not here", 404), false});
  cases.push_back({"/jf/html", test::FakeResponse::text("<html>oops</html>", 200, "text/html"), true});
  cases.push_back({"/jf/dropped", test::FakeResponse::drop(), false});
  cases.push_back({"/jf/huge", test::FakeResponse::text(std::string(AsyncImageCache::kMaxDownloadBytes + 1, 'x'), 200), false});
  cases.push_back(
      {"/jf/wide", test::FakeResponse::text(encode_png(AsyncImageCache::kMaxImageSide + 1, 1, {0, 0, 0, 255}), 200), true});
  for (const auto& c : cases) server_.on("GET", c.path, c.answer);

  AsyncImageCache& cache = make_cache();
  for (const auto& c : cases) {
    const std::string url = server_.url(c.path);
    server_.clear_requests();
    EXPECT_EQ(load(cache, url).kind, Kind::Failed) << c.path;
    std::size_t sent = server_.request_count();
    EXPECT_GE(sent, 1u) << c.path;  // libcurl may resend once on a dropped connection
    // Later frames do not try again.
    cache.update(repaint_, uploader_);
    EXPECT_EQ(cache.get_or_load(repaint_, url).kind, Kind::Failed) << c.path;
    EXPECT_EQ(cache.loading_count(), 0u) << c.path;
    EXPECT_EQ(server_.request_count(), sent) << c.path;
    EXPECT_EQ(std::filesystem::exists(cache_file(url)), c.file_written) << c.path;
  }
  EXPECT_EQ(live_textures_.load(), 0);

  // The next start reads the stored answer that is no image, and fails again without a request.
  AsyncImageCache& next = make_cache();
  server_.clear_requests();
  EXPECT_EQ(load(next, server_.url("/jf/html")).kind, Kind::Failed);
  EXPECT_EQ(server_.request_count(), 0u);
  // Those stored bytes would fail the same way after any pause: they are not read again.
  advance(std::chrono::hours(1));
  next.update(repaint_, uploader_);
  EXPECT_EQ(next.get_or_load(repaint_, server_.url("/jf/html")).kind, Kind::Failed);
  EXPECT_EQ(next.loading_count(), 0u);

  EXPECT_EQ(cache.get_or_load(repaint_, "").kind, Kind::Failed);
  EXPECT_EQ(cache.loading_count(), 0u);
}

TEST_F(ImageCacheTest, DamagedCacheFileFailsAndStays) {
  const std::string url = server_.url("/jf/Items/7/Images/Primary");
  server_.on("GET", "/jf/Items/7/Images/Primary", test::FakeResponse::text(encode_png(2, 2, {1, 1, 1, 255}), 200));
  std::string damaged = encode_png(32, 32, {9, 9, 9, 255});
  // The cut removes the 12-byte IEND chunk and the last 8 bytes of the image data chunk before it,
  // so the header still looks right and the failure shows only during decoding.
  damaged.resize(damaged.size() - 20);
  dir_.write("cache/" + cache_file_name(url), damaged);

  AsyncImageCache& cache = make_cache();
  EXPECT_EQ(load(cache, url).kind, Kind::Failed);
  // The server has a good picture under this URL, but a cache file that exists is final: it is
  // neither replaced nor downloaded again.
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(test::read_file(cache_file(url)), damaged);
}

TEST_F(ImageCacheTest, AtMostTenLoadsAtOnceInArrivalOrder) {
  // These requests are never answered, so the first ten loads keep their places for the whole test
  // and the other four have to wait.
  server_.hang("GET", "/jf/slow/*");
  AsyncImageCache& cache = make_cache();
  std::vector<std::string> urls;
  for (int i = 0; i < 14; ++i) {
    urls.push_back(server_.url("/jf/slow/" + std::to_string(i)));
    EXPECT_EQ(cache.get_or_load(repaint_, urls.back()).kind, Kind::Loading);
  }
  ASSERT_TRUE(server_.wait_for_requests(10, 5s));
  std::this_thread::sleep_for(200ms);  // room for an eleventh request that must not come
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 10u);
  // Compared as a set because ten simultaneous requests may reach the server in any order; what
  // counts is that they are the first ten looked up.
  std::set<std::string> sent;
  for (const auto& r : requests) sent.insert(server_.url(r.target));
  EXPECT_EQ(sent, std::set<std::string>(urls.begin(), urls.begin() + 10));
  cache.update(repaint_, uploader_);
  // Loads still waiting for a place count as loading too: 10 running and 4 queued.
  EXPECT_EQ(cache.loading_count(), 14u);
}

TEST_F(ImageCacheTest, EvictsTheLeastRecentlyUsedDownTo400) {
  // 501 images on disk under URLs of a closed port: every load is a disk read.
  const std::string png = encode_png(1, 1, {5, 5, 5, 255});
  std::vector<std::string> urls;
  // The loop includes 500, so it makes 501 files, one more than the cache keeps before it evicts.
  // With nothing to answer on that port, a load can become Ready only from its file.
  for (int i = 0; i <= 500; ++i) {
    urls.push_back("http://127.0.0.1:9/jf/img/" + std::to_string(i));
    dir_.write("cache/" + cache_file_name(urls.back()), png);
  }
  AsyncImageCache& cache = make_cache();
  for (int i = 0; i < 500; ++i) cache.get_or_load(repaint_, urls[i]);
  ASSERT_TRUE(settle(cache));
  EXPECT_EQ(cache.texture_count(), 500u);  // 500 is not yet too many

  // Drawn in order 0 to 499, then card 0 once more: 1 to 101 are now the oldest.
  std::vector<TextureHandle> held;
  // Loads may finish in any order, so this second pass is what sets the order of use. It also
  // keeps a handle to each of the 500 textures.
  for (int i = 0; i < 500; ++i) {
    ImageStatus s = cache.get_or_load(repaint_, urls[i]);
    ASSERT_TRUE(s.ready()) << i;
    held.push_back(s.texture);
  }
  cache.get_or_load(repaint_, urls[0]);
  // Texture 501 passes the limit and the cache drops to 400 in one go, which removes 101 entries.
  // It keeps 0, then 102 to 499, and the new 500: 1 + 398 + 1 = 400.
  EXPECT_EQ(load(cache, urls[500]).kind, Kind::Ready);
  EXPECT_EQ(cache.texture_count(), 400u);

  // Handles held by a caller stay valid after the eviction; dropping them frees the textures.
  EXPECT_EQ(live_textures_.load(), 501);
  // Until now all 501 textures live: 400 in the cache and the 101 evicted ones through these
  // handles alone. Clearing the vector frees just those 101.
  held.clear();
  EXPECT_EQ(live_textures_.load(), 400);

  for (int i = 0; i <= 500; ++i) {
    bool evicted = i >= 1 && i <= 101;
    // Looking up an evicted URL starts its load again, so it answers Loading, while the entries
    // that were kept answer Ready at once.
    EXPECT_EQ(cache.get_or_load(repaint_, urls[i]).kind, evicted ? Kind::Loading : Kind::Ready) << i;
  }
  // The evicted ones load again from their disk files.
  ASSERT_TRUE(settle(cache));
  EXPECT_EQ(server_.request_count(), 0u);
}

// The media server reboots: its artwork fails for a while, then comes back. The posters come back
// in the same run, each failure said once for the whole burst.
TEST_F(ImageCacheTest, PostersComeBackAfterAnOutage) {
  test::LogCapture log("corvella::image_cache");
  server_.on("GET", "/jf/*", test::FakeResponse::text("rebooting", 503));
  AsyncImageCache& cache = make_cache();
  std::vector<std::string> urls;
  for (int i = 0; i < 3; ++i) urls.push_back(server_.url("/jf/Items/" + std::to_string(i) + "/Images/Primary"));
  auto kinds = [&] {
    std::vector<Kind> out;
    for (const auto& url : urls) out.push_back(cache.get_or_load(repaint_, url).kind);
    return out;
  };
  const std::vector<Kind> failed(3, Kind::Failed);
  const std::vector<Kind> loading(3, Kind::Loading);
  kinds();
  ASSERT_TRUE(settle(cache));
  EXPECT_EQ(kinds(), failed);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Failed to load artwork from 127.0.0.1:" +
                                                   std::to_string(server_.port()) + ": 503 Service Unavailable"});

  // The pause doubles with every failure, from 30 s up to 10 minutes; no request comes before.
  for (auto pause : {30s, 60s, 120s, 240s, 480s, 600s, 600s}) {
    SCOPED_TRACE(pause.count());
    server_.clear_requests();
    advance(pause - 1s);
    EXPECT_EQ(kinds(), failed);
    EXPECT_EQ(server_.request_count(), 0u);
    advance(1s);
    EXPECT_EQ(kinds(), loading);
    ASSERT_TRUE(settle(cache));
    EXPECT_EQ(server_.request_count(), 3u);
    EXPECT_EQ(kinds(), failed);
  }
  EXPECT_EQ(log.entries().size(), 1u) << log.text();

  // The server is back: the library loads again, and with it every poster, at once.
  server_.on("GET", "/jf/*", test::FakeResponse::text(encode_png(2, 3, {1, 2, 3, 255}), 200, "image/png"));
  cache.retry_failed();
  EXPECT_EQ(kinds(), loading);
  ASSERT_TRUE(settle(cache));
  EXPECT_EQ(kinds(), std::vector<Kind>(3, Kind::Ready));

  // A later outage is a new burst once ten minutes passed without a new failure; within them it
  // is the same one. Another host has bursts of its own.
  server_.on("GET", "/jf/*", test::FakeResponse::drop());
  EXPECT_EQ(load(cache, server_.url("/jf/Items/new/Images/Primary")).kind, Kind::Failed);
  EXPECT_EQ(log.entries().size(), 2u) << log.text();
  EXPECT_TRUE(log.lines().back().starts_with("Failed to load artwork from 127.0.0.1:")) << log.text();
  advance(599s);
  EXPECT_EQ(load(cache, server_.url("/jf/Items/newer/Images/Primary")).kind, Kind::Failed);
  EXPECT_EQ(log.entries().size(), 2u) << log.text();
  EXPECT_EQ(load(cache, "http://127.0.0.1:9/vi/x/hqdefault.jpg").kind, Kind::Failed);
  ASSERT_EQ(log.entries().size(), 3u) << log.text();
  EXPECT_TRUE(log.lines().back().starts_with("Failed to load artwork from 127.0.0.1:9: ")) << log.text();
  for (const auto& e : log.entries()) EXPECT_EQ(e.level, spdlog::level::warn);
}

// Nobody has to touch the remote: when a failed poster may be tried again, the cache asks for a
// frame, and that frame's lookup loads it.
TEST_F(ImageCacheTest, AFrameIsAskedForWhenAFailedPosterMayBeTriedAgain) {
  server_.on("GET", "/jf/*", test::FakeResponse::text("rebooting", 503));
  AsyncImageCache& cache = make_cache([](ImageCacheOptions& o) {
    o.clock = {};
    o.retry_pause = 50ms;
  });
  const std::string url = server_.url("/jf/Items/1/Images/Primary");
  ASSERT_EQ(load(cache, url).kind, Kind::Failed);
  server_.on("GET", "/jf/*", test::FakeResponse::text(encode_png(2, 3, {1, 2, 3, 255}), 200, "image/png"));
  const int before = repaints_.load();
  ASSERT_TRUE(test::wait_until([&] { return repaints_.load() > before; }, 5s));
  EXPECT_EQ(load(cache, url).kind, Kind::Ready);
}

// Four posters of 8192 x 8192 at once: each would take 256 MiB decoded. They are decoded one
// after the other and kept at the size of their card.
TEST_F(ImageCacheTest, HugePicturesAreDecodedOneAtATimeAndKeptAtTheirCardsSize) {
  static const std::string png = black_png(8192);
  server_.on("GET", "/jf/*", test::FakeResponse::text(png, 200, "image/png"));
  AsyncImageCache& cache = make_cache();
  std::vector<std::string> urls;
  for (int i = 0; i < 4; ++i) {
    urls.push_back(server_.url("/jf/Items/" + std::to_string(i) + "/Images/Primary"));
    cache.get_or_load(repaint_, urls.back(), {320, 480});
  }
  ASSERT_TRUE(settle(cache));
  for (const auto& url : urls) {
    ImageStatus s = cache.get_or_load(repaint_, url, {320, 480});
    ASSERT_EQ(s.kind, Kind::Ready);
    EXPECT_EQ(s.texture->width, 480);
    EXPECT_EQ(s.texture->height, 480);
  }
  EXPECT_EQ(cache.decode_budget().peak(), decode_memory(png, {320, 480}));
  EXPECT_EQ(cache.decode_budget().in_use(), 0u);
}

// The photo of a card, opened in the photo viewer: the viewer's lookup loads it again at its size
// and shows the card's copy meanwhile; a few pixels more load nothing.
TEST_F(ImageCacheTest, APictureAskedForLargerIsLoadedAgainAtThatSize) {
  server_.on("GET", "/jf/*", test::FakeResponse::text(encode_png(1000, 1500, {1, 2, 3, 255}), 200, "image/png"));
  AsyncImageCache& cache = make_cache();
  const std::string url = server_.url("/jf/Items/1/Images/Primary");
  cache.get_or_load(repaint_, url, {100, 150});
  ASSERT_TRUE(settle(cache));
  ImageStatus card = cache.get_or_load(repaint_, url, {100, 150});
  ASSERT_EQ(card.kind, Kind::Ready);
  EXPECT_EQ(card.texture->width, 100);

  EXPECT_EQ(cache.get_or_load(repaint_, url, {110, 160}).texture, card.texture);
  EXPECT_EQ(cache.loading_count(), 0u);
  ImageStatus viewer = cache.get_or_load(repaint_, url, {500, 700});
  EXPECT_EQ(viewer.texture, card.texture);
  EXPECT_EQ(cache.loading_count(), 1u);
  ASSERT_TRUE(settle(cache));
  viewer = cache.get_or_load(repaint_, url, {500, 700});
  EXPECT_EQ(viewer.texture->width, 500);
  EXPECT_EQ(viewer.texture->height, 750);
  // The full size is as large as it gets: no further load.
  EXPECT_EQ(cache.get_or_load(repaint_, url, {4000, 6000}).texture->width, 500);
  cache.get_or_load(repaint_, url, {2000, 3000});
  ASSERT_TRUE(settle(cache));
  EXPECT_EQ(cache.get_or_load(repaint_, url, {2000, 3000}).texture->width, 1000);
  cache.get_or_load(repaint_, url, {4000, 6000});
  EXPECT_EQ(cache.loading_count(), 0u);
  EXPECT_EQ(server_.request_count(), 1u);  // the others came from the disk
}

TEST_F(ImageCacheTest, AnOpenFolderOfTheUsersOwnBecomesPrivateOneOfAnothersIsSaid) {
  const auto folder = dir_ / "cache";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  {
    test::LogCapture log("corvella::image_cache");
    make_cache();
    EXPECT_TRUE(test::wait_until([&] { return mode_of(folder) == 0700u; })) << std::oct << mode_of(folder);
    EXPECT_TRUE(log.entries().empty()) << log.text();
  }
  if (::geteuid() != 0) return;  // another user's folder needs root to make
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  test::LogCapture log("corvella::image_cache");
  make_cache();
  ASSERT_TRUE(test::wait_until([&] { return !log.entries().empty(); }));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Artwork cache folder " + folder.string() +
                                                   " belongs to another user and is open to others (mode 755)"});
  EXPECT_EQ(log.entries()[0].level, spdlog::level::warn);
  EXPECT_EQ(mode_of(folder), 0755u);
  ::chown(folder.c_str(), 0, 0);
}

// A copy or an older version left the folder over its bound: it is brought within it at start,
// before any artwork arrives.
TEST_F(ImageCacheTest, AFolderOverItsBoundAtStartIsTrimmed) {
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 5; ++i) {
    files.push_back(dir_.write("cache/" + cache_file_name("old" + std::to_string(i)), std::string(1000, 'o')));
    const struct timespec times[2] = {{1'600'000'000 + i, 0}, {1'600'000'000 + i, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, files.back().c_str(), times, 0), 0);
  }
  make_cache([](ImageCacheOptions& o) { o.max_disk_bytes = 3500; });
  ASSERT_TRUE(test::wait_until([&] { return cache_dir_entries().size() == 3; }));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(std::filesystem::exists(files[i]), i >= 2) << i;
}

TEST_F(ImageCacheTest, AFileWhereTheFolderShouldBeIsSaidOnce) {
  test::LogCapture log("corvella::image_cache");
  const auto folder = dir_.write("cache", "not a folder");
  server_.on("GET", "*", test::FakeResponse::text(encode_png(2, 2, {1, 2, 3, 255}), 200, "image/png"));
  AsyncImageCache& cache = make_cache();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(load(cache, server_.url("/jf/Items/" + std::to_string(i))).kind, Kind::Ready);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Failed to create artwork cache folder " + folder.string() +
                                                   ": Not a directory"});
}

}  // namespace
}  // namespace corvella
