// The token file: its path, its exact text, strict reading, saving and deleting, and the cached
// token's link test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "tasks.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "youtube/youtube_client.hpp"

namespace corvella {
namespace {

using testing::run_task;

// Sets or unsets HOME for one test and puts the old value back.
class ScopedHome {
 public:
  // A null value removes HOME, while a string, even one of no length, leaves it set, so a test can
  // tell the two states apart.
  explicit ScopedHome(const char* value) {
    // The old value is copied into a string before HOME changes, because setenv and unsetenv may
    // invalidate the memory that getenv points to.
    if (const char* old = std::getenv("HOME")) saved_ = old;
    if (value) {
      ::setenv("HOME", value, 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ~ScopedHome() {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  // Stays disengaged when HOME was not set at the start, which tells the destructor to unset it
  // again instead of writing a value.
  std::optional<std::string> saved_;
};

// The expected paths follow std::filesystem joining. "/home/kiosk/" and "yt.json" get no second
// slash, and "~//etc/yt.json" leaves "/etc/yt.json" after the "~/", an absolute path that replaces
// the home folder. With HOME unset, or holding the byte 0xFF, which is not valid UTF-8, the path
// comes back unchanged, tilde included.
TEST(ResolveTokenFile, ExpandsOnlyALeadingTildeSlash) {
  struct Case {
    const char* home;
    std::string_view path;
    std::string expected;
  };
  const Case cases[] = {
      {"/home/kiosk", "~/.cache/yt.json", "/home/kiosk/.cache/yt.json"},
      {"/home/kiosk/", "~/yt.json", "/home/kiosk/yt.json"},
      {"", "~/yt.json", "yt.json"},
      {"/home/kiosk", "~//etc/yt.json", "/etc/yt.json"},
      {nullptr, "~/.cache/yt.json", "~/.cache/yt.json"},
      {"/home/\xFF", "~/yt.json", "~/yt.json"},
      {"/home/kiosk", "~", "~"},
      {"/home/kiosk", "~kiosk/yt.json", "~kiosk/yt.json"},
      {"/home/kiosk", "tokens/yt.json", "tokens/yt.json"},
      {"/home/kiosk", "/var/lib/yt.json", "/var/lib/yt.json"},
      {"/home/kiosk", "", ""},
  };
  for (const Case& c : cases) {
    // Lives for one pass of the loop, so HOME is restored before the next row sets its own value.
    ScopedHome home(c.home);
    EXPECT_EQ(resolve_token_file(c.path).string(), c.expected) << c.path << " with HOME " << (c.home ? c.home : "unset");
  }
}

TEST(TokenFileText, ExactLayout) {
  // A missing refresh token is written as null, not left out, and no newline follows the closing
  // brace.
  EXPECT_EQ(token_file_text({"ya29.a/b", std::nullopt, 1700000000, "Bearer"}),
            "{\n"
            "  \"access_token\": \"ya29.a/b\",\n"
            "  \"refresh_token\": null,\n"
            "  \"expires_at\": 1700000000,\n"
            "  \"token_type\": \"Bearer\"\n"
            "}");
  EXPECT_EQ(token_file_text({"q\"b\\\n\x01\x1F", "é€😀", 18446744073709551615u, ""}),
            "{\n"
            "  \"access_token\": \"q\\\"b\\\\\\n\\u0001\\u001f\",\n"
            "  \"refresh_token\": \"é€😀\",\n"
            "  \"expires_at\": 18446744073709551615,\n"
            "  \"token_type\": \"\"\n"
            "}");
}

TEST(TokenFileText, ReadsBackWhatItWrites) {
  const StoredToken tokens[] = {{"a", std::nullopt, 0, "Bearer"}, {"q\"\\\t/é", "1//r", 18446744073709551615u, "x"}};
  for (const StoredToken& t : tokens) EXPECT_EQ(parse_token_file(token_file_text(t)), t);
}

// An absent refresh token and a null one read the same, and unknown keys are skipped. The other
// three fields are required, a repeated key rejects the whole text, and expires_at must be a plain
// unsigned integer, so 5.0 fails although it equals 5. The array form goes by position and needs
// all four elements.
TEST(TokenFileText, ReadingRules) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<StoredToken> expected;
  };
  const StoredToken full{"a", "r", 5, "Bearer"};
  const StoredToken no_refresh{"a", std::nullopt, 5, "Bearer"};
  const Case cases[] = {
      {"all fields", R"({"access_token":"a","refresh_token":"r","expires_at":5,"token_type":"Bearer"})", full},
      {"refresh missing", R"({"access_token":"a","expires_at":5,"token_type":"Bearer"})", no_refresh},
      {"refresh null", R"({"access_token":"a","refresh_token":null,"expires_at":5,"token_type":"Bearer"})", no_refresh},
      {"extra keys", R"({"scope":"s","access_token":"a","expires_at":5,"token_type":"Bearer","x":{}})", no_refresh},
      {"array form", R"(["a","r",5,"Bearer"])", full},
      {"array of three", R"(["a",5,"Bearer"])", std::nullopt},
      {"token_type missing", R"({"access_token":"a","expires_at":5})", std::nullopt},
      {"expires_at with fraction", R"({"access_token":"a","expires_at":5.0,"token_type":"Bearer"})", std::nullopt},
      {"expires_at quoted", R"({"access_token":"a","expires_at":"5","token_type":"Bearer"})", std::nullopt},
      {"expires_at negative", R"({"access_token":"a","expires_at":-5,"token_type":"Bearer"})", std::nullopt},
      {"key twice", R"({"access_token":"a","access_token":"b","expires_at":5,"token_type":"Bearer"})", std::nullopt},
      {"text after the brace", R"({"access_token":"a","expires_at":5,"token_type":"Bearer"} x)", std::nullopt},
      {"refresh not text", R"({"access_token":"a","refresh_token":1,"expires_at":5,"token_type":"Bearer"})", std::nullopt},
      {"cut short", R"({"access_token":"a","expires_at":5,"token_)", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_token_file(c.text), c.expected) << c.name;
}

class TokenStoreTest : public ::testing::Test {
 protected:
  // Builds a separate client on each call, so a second client for the same path has to take its
  // token from disk. The clock lambda holds the fixture's this pointer: clients must not outlive
  // the test, and a change to now would show in clients that already exist.
  YouTubeClient client_at(std::string token_path) {
    YouTubeConfig config;
    config.token_path = std::move(token_path);
    YouTubeServices services;
    services.clock = [this] { return now; };
    return YouTubeClient(std::move(config), std::move(services));
  }

  Runtime rt{2};
  test::TempDir dir;
  std::uint64_t now = 1'700'000'000;
};

TEST_F(TokenStoreTest, SavesMode600ExactTextAndLoadsItAgain) {
  test::LogCapture log("corvella::youtube");
  // Neither folder exists yet, so the save has to create both levels.
  auto path = dir / "tokens" / "nested" / "yt.json";
  StoredToken token{"ya29.a", "1//r", now + 3599, "Bearer"};
  client_at(path.string()).save_token(token);
  EXPECT_EQ(test::read_file(path), token_file_text(token));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and keeps the nine permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  YouTubeClient again = client_at(path.string());
  EXPECT_EQ(again.cached_token(), token);
  EXPECT_TRUE(log.has_line("Loaded cached YouTube token from " + path.string()));
  EXPECT_FALSE(log.contains("ya29.a"));
  EXPECT_FALSE(log.contains("1//r"));
}

TEST_F(TokenStoreTest, ReplacingAnOpenFileKeepsMode600AndLeavesNoTemporaryFile) {
  auto path = dir.write("yt.json", R"({"access_token":"old","expires_at":1,"token_type":"Bearer","extra":1})");
  // Widens the mode first, so the 0600 checked below must come from the save and not from the
  // file's earlier state.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  YouTubeClient client = client_at(path.string());
  // This call also fills the client's cache with the old token, which the last check of the test
  // depends on.
  ASSERT_EQ(client.cached_token(), (StoredToken{"old", std::nullopt, 1, "Bearer"}));
  client.save_token({"new", std::nullopt, 2, "Bearer"});
  EXPECT_EQ(test::read_file(path), token_file_text({"new", std::nullopt, 2, "Bearer"}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A temporary file left beside yt.json would make this 2.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
  // The save does not touch the cached token.
  EXPECT_EQ(client.cached_token()->access_token, "old");
}

// No file is an unlinked kiosk and says nothing; a file that is there but cannot be used gives one
// WARN with its path and the reason.
TEST_F(TokenStoreTest, NoTokenFromMissingDamagedOrUnreadableFiles) {
  test::LogCapture log("corvella::youtube");
  dir.write("damaged.json", R"({"access_token":"a","expires_at":5)");
  // The explicit length of 6 keeps the embedded zero bytes; without it the string would end at the
  // first one, after three bytes.
  dir.write("utf16.json", std::string("\xFF\xFE{\0\"\0", 6));
  std::filesystem::create_directory(dir / "folder.json");
  struct Case {
    std::string name;
    std::string warning;  // empty: no line at all
  };
  const Case cases[] = {
      {"missing.json", ""},
      {"damaged.json", "not a valid token record"},
      {"utf16.json", "not a valid token record"},
      {"folder.json", "Is a directory"},
  };
  for (const Case& c : cases) {
    // Drops the previous row's lines, so the count below belongs to this row alone.
    log.clear();
    const std::string path = (dir / c.name).string();
    EXPECT_FALSE(client_at(path).cached_token().has_value()) << c.name;
    if (c.warning.empty()) {
      EXPECT_TRUE(log.entries().empty()) << c.name << ": " << log.text();
      continue;
    }
    // Must be an ASSERT, since the lines below index the first entry.
    ASSERT_EQ(log.entries().size(), 1u) << c.name << ": " << log.text();
    EXPECT_EQ(log.entries()[0].level, spdlog::level::warn);
    EXPECT_EQ(log.lines()[0], "Failed to read YouTube token file " + path + ": " + c.warning);
  }
  log.clear();
  EXPECT_FALSE(client_at("").cached_token().has_value());
  EXPECT_TRUE(log.entries().empty()) << log.text();
}

TEST_F(TokenStoreTest, FailedSaveAndDeleteWarnWithPathButNoToken) {
  test::LogCapture log("corvella::youtube");
  // A regular file used as a parent folder makes the save fail even for root, which a
  // permission-based setup would not.
  auto blocker = dir.write("not-a-folder", "x");
  auto path = blocker / "yt.json";
  YouTubeClient client = client_at(path.string());
  client.save_token({"ya29.secret", "1//secret", 1, "Bearer"});
  ASSERT_EQ(log.count_prefix("Failed to save YouTube token file " + path.string() + ": "), 1u) << log.text();
  EXPECT_EQ(log.entries()[0].level, spdlog::level::warn);
  EXPECT_FALSE(log.contains("secret"));

  // A folder where the file should be cannot be deleted as a file.
  auto folder = dir / "yt-folder";
  // The inner folder matters: std::filesystem::remove deletes an empty directory without an error.
  std::filesystem::create_directories(folder / "inside");
  YouTubeClient other = client_at(folder.string());
  testing::run_void(rt, other.logout());
  EXPECT_EQ(log.count_prefix("Failed to delete YouTube token file " + folder.string() + ": "), 1u) << log.text();
  EXPECT_TRUE(std::filesystem::exists(folder));
}

TEST_F(TokenStoreTest, SaveToABareFileNameCreatesNoFolder) {
  auto cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back right after the save,
  // before the result is checked.
  std::filesystem::current_path(dir.path());
  client_at("yt.json").save_token({"a", std::nullopt, 1, "Bearer"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(test::read_file(dir / "yt.json"), token_file_text({"a", std::nullopt, 1, "Bearer"}));
}

TEST_F(TokenStoreTest, LogoutClearsTheTokenAndDeletesTheFile) {
  auto path = dir.write("yt.json", token_file_text({"a", "r", now + 100, "Bearer"}));
  YouTubeClient client = client_at(path.string());
  YouTubeClient copy = client;
  // Loads the token before the logout. The later false on the copy then shows that copies share
  // the cached token; without this call the deleted file alone would explain it.
  ASSERT_TRUE(run_task(rt, copy.is_logged_in()));
  testing::run_void(rt, client.logout());
  EXPECT_FALSE(run_task(rt, copy.is_logged_in()));
  EXPECT_FALSE(std::filesystem::exists(path));
  // Without a file it only clears the cached token.
  testing::run_void(rt, client.logout());
  EXPECT_FALSE(client.cached_token().has_value());
}

// A token counts while expires_at is strictly greater than now, so now + 1 passes and now fails.
// Having a refresh token passes whatever the expiry.
TEST_F(TokenStoreTest, IsLoggedInComparesWithTheClockWithoutMargin) {
  struct Case {
    std::string_view name;
    std::uint64_t expires_at;
    std::optional<std::string> refresh;
    bool expected;
  };
  const Case cases[] = {
      {"one second left", now + 1, std::nullopt, true},
      {"expires this second", now, std::nullopt, false},
      {"expires this second, refreshable", now, "r", true},
      {"expired long ago, empty refresh token", 0, "", true},
      {"expired, no refresh token", now - 1, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Overwrites the same file for each row; the new client on the next line has no cached token
    // from the row before.
    auto path = dir.write("yt.json", token_file_text({"a", c.refresh, c.expires_at, "Bearer"}));
    EXPECT_EQ(run_task(rt, client_at(path.string()).is_logged_in()), c.expected) << c.name;
  }
  EXPECT_FALSE(run_task(rt, client_at((dir / "none.json").string()).is_logged_in()));
}

TEST(CurrentTimestamp, FollowsTheSystemClock) {
  auto before = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::uint64_t now = current_timestamp();
  // Both values are whole seconds and the system clock was read first, so before is the lower
  // bound. The 2 extra seconds allow for crossing a second boundary and a short delay between the
  // reads.
  EXPECT_GE(now, static_cast<std::uint64_t>(before.count()));
  EXPECT_LE(now, static_cast<std::uint64_t>(before.count()) + 2);
}

}  // namespace
}  // namespace corvella
