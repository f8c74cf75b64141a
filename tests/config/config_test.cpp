/*
 * Feeds YAML text to AppConfig::parse and files to AppConfig::load_from, then compares the
 * resulting config or the exact error text with what is expected. The parse tests are tables that
 * start from one minimal document and the config it must yield, so a case states only what it
 * adds. The search tests run in a temporary directory tree with its own working directory, and
 * read back both the chosen file and the log messages. They change state of the whole process
 * (working directory, a named logger's sinks), which the fixture puts back after each test.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/logging.hpp"

namespace corvella {
namespace {

namespace fs = std::filesystem;

const std::string kBase = "jellyfin:\n  server_url: http://jf:8096\n  username: me\n";

// The config that kBase must yield: its two keys set, and the rest left as a default-constructed
// AppConfig has it. Keep it in step with kBase.
AppConfig base_config() {
  AppConfig c;
  c.jellyfin.server_url = "http://jf:8096";
  c.jellyfin.username = "me";
  return c;
}

// A document that must parse, with an edit that turns a fresh base_config() into the expected
// result. An empty edit means that the document must add nothing to kBase's values.
struct ValueCase {
  std::string yaml;
  std::function<void(AppConfig&)> expect;  // changes from base_config()
};

// Covers the accepted spellings. Sections left empty (player: with nothing after it) count as
// present with their defaults, and a byte-order mark and document markers are skipped. For a
// required text an empty value is the empty string, not a missing field.
TEST(ConfigParse, ValuesAndDefaults) {
  const ValueCase cases[] = {
      {kBase, [](AppConfig&) {}},
      {"jellyfin: {server_url: 'http://jf:8096', username: \"me\"}\nplayer:\nkodi_rpc:\nmqtt:\nyoutube:\n",
       [](AppConfig&) {}},
      {"\xEF\xBB\xBF---\n" + kBase + "...\n", [](AppConfig&) {}},
      {"jellyfin:\n  server_url:\n  username: me\n", [](AppConfig& c) { c.jellyfin.server_url = ""; }},
      // Text keys take any scalar as written.
      {kBase + "  client_name: 123\n  device_name: true\n  device_id: ~\n",
       [](AppConfig& c) {
         // These fields are plain strings, so the scalar's source text is kept even where YAML
         // would read a number, a boolean or a null. The ~ is one character of text here, while
         // the optional fields below read it as absent.
         c.jellyfin.client_name = "123";
         c.jellyfin.device_name = "true";
         c.jellyfin.device_id = "~";
       }},
      {kBase + "player:\n  hwdec: |\n    two\n    lines\n  vo: >-\n    folded\n    text\n",
       [](AppConfig& c) {
         // The literal block (|) keeps both line breaks. The folded block (>-) joins its lines
         // with a space and strips the final break.
         c.player.hwdec = "two\nlines\n";
         c.player.vo = "folded text";
       }},
      // Optional texts: empty and the plain null words are absent, quoted words are text.
      {kBase + "  password:\n", [](AppConfig&) {}},
      {kBase + "  password: ~\nmqtt:\n  username: null\n  password: NULL\n  client_id: Null\n", [](AppConfig&) {}},
      {kBase + "  password: 'null'\nmqtt:\n  username: ''\n  password: 0\n  client_id: \"~\"\n",
       [](AppConfig& c) {
         // Quoting decides the case: 'null' is four letters of text and '' is a present but empty
         // string, which differs from std::nullopt. The unquoted 0 is no null word, so it becomes
         // the text "0".
         c.jellyfin.password = "null";
         c.mqtt.username = "";
         c.mqtt.password = "0";
         c.mqtt.client_id = "~";
       }},
      {kBase + "youtube:\n  client_id: abc\n  client_secret: s3cr3t\n  token_path: /var/t.json\n",
       [](AppConfig& c) {
         c.youtube.client_id = "abc";
         c.youtube.client_secret = "s3cr3t";
         c.youtube.token_path = "/var/t.json";
       }},
      // Booleans.
      {kBase + "player:\n  fullscreen: True\nkodi_rpc:\n  enabled: FALSE\nmqtt:\n  enabled: true\n",
       [](AppConfig& c) {
         // The document also sets fullscreen to True, but that is its default, so there is no
         // change to list for it.
         c.kodi_rpc.enabled = false;
         c.mqtt.enabled = true;
       }},
      {kBase + "player:\n  fullscreen: false\nyoutube:\n  fetch_metadata: False\n",
       [](AppConfig& c) {
         c.player.fullscreen = false;
         c.youtube.fetch_metadata = false;
       }},
      // Integers.
      {kBase + "kodi_rpc:\n  http_port: 65535\n  ws_port: 0x1F90\nmqtt:\n  port: +0o17\n",
       [](AppConfig& c) {
         // 65535 is the largest value 16 bits hold. 0x1F90 is 4096 + 3840 + 144 = 8080, and +0o17
         // is 8 + 7 = 15, so a leading plus sign is allowed before a base prefix.
         c.kodi_rpc.http_port = 65535;
         c.kodi_rpc.ws_port = 8080;
         c.mqtt.port = 15;
       }},
      {kBase + "kodi_rpc:\n  http_port: 0\n  ws_port: 0b101\nyoutube:\n  max_height: 4294967295\n",
       [](AppConfig& c) {
         // Zero is accepted as a port. 0b101 is 4 + 1 = 5, and 4294967295 is 2^32 - 1, the largest
         // value max_height can take.
         c.kodi_rpc.http_port = 0;
         c.kodi_rpc.ws_port = 5;
         c.youtube.max_height = 4294967295u;
       }},
      // Unknown keys repeat freely and their values are never looked at, even looping aliases.
      {"loop: &a [*a]\nloop: {x: !!binary 'zz'}\n" + kBase + "Player:\n  fullscreen: maybe\n",
       [](AppConfig&) {}},
      // Aliases are resolved; a section aliasing its own parent does not loop.
      {"defaults: &p {hwdec: vaapi, extra: 1}\njellyfin: &j\n  server_url: http://jf:8096\n  username: me\n"
       "  jellyfin: *j\nplayer: *p\nmqtt:\n  host: &h broker\n  topic_prefix: *h\n",
       [](AppConfig& c) {
         // *p stands for the whole defaults mapping, so player gets hwdec from it, and its extra
         // key is ignored like other unknown keys. *h repeats the scalar broker, which therefore
         // lands in two fields.
         c.player.hwdec = "vaapi";
         c.mqtt.host = "broker";
         c.mqtt.topic_prefix = "broker";
       }},
  };
  for (const ValueCase& tc : cases) {
    Result<AppConfig> got = AppConfig::parse(tc.yaml);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(got) << tc.yaml << "\n-> " << got.error().display();
    AppConfig want = base_config();
    tc.expect(want);
    // Comparing whole configs also catches a document that changes a field it never mentions. The
    // case's YAML is printed to identify the failing row.
    EXPECT_TRUE(*got == want) << tc.yaml;
  }
}

// Spells the defaults out as literals. The table above compares against a default-constructed
// AppConfig, so a changed default would alter both sides there and go unnoticed.
TEST(ConfigParse, DefaultsOfEverySection) {
  Result<AppConfig> got = AppConfig::parse(kBase);
  ASSERT_TRUE(got);
  const AppConfig& c = *got;
  EXPECT_EQ(c.jellyfin.password, std::nullopt);
  EXPECT_EQ(c.jellyfin.client_name, "Corvella");
  EXPECT_EQ(c.jellyfin.device_name, "Corvella");
  EXPECT_EQ(c.jellyfin.device_id, "corvella-01");
  EXPECT_EQ(c.player.mpv_path, "mpv");
  EXPECT_EQ(c.player.ipc_socket, "/tmp/mpv-kiosk.sock");
  EXPECT_EQ(c.player.hwdec, "auto");
  EXPECT_EQ(c.player.vo, "gpu");
  EXPECT_TRUE(c.player.fullscreen);
  EXPECT_TRUE(c.kodi_rpc.enabled);
  EXPECT_EQ(c.kodi_rpc.http_port, 8080);
  EXPECT_EQ(c.kodi_rpc.ws_port, 9090);
  EXPECT_FALSE(c.mqtt.enabled);
  EXPECT_EQ(c.mqtt.host, "localhost");
  EXPECT_EQ(c.mqtt.port, 1883);
  // An optional field that the document leaves out is std::nullopt, which callers can tell from an
  // empty string.
  EXPECT_EQ(c.mqtt.username, std::nullopt);
  EXPECT_EQ(c.mqtt.password, std::nullopt);
  EXPECT_EQ(c.mqtt.discovery_prefix, "homeassistant");
  EXPECT_EQ(c.mqtt.topic_prefix, "corvella");
  EXPECT_EQ(c.mqtt.client_id, std::nullopt);
  EXPECT_EQ(c.youtube.max_height, 1080u);
  EXPECT_TRUE(c.youtube.fetch_metadata);
  // client_id is a plain string, so its absence shows as empty, whereas client_secret next to it
  // is optional and shows as std::nullopt.
  EXPECT_EQ(c.youtube.client_id, "");
  EXPECT_EQ(c.youtube.client_secret, std::nullopt);
  EXPECT_EQ(c.youtube.token_path, "youtube_token.json");
}

// A document that must be refused, with the complete display() text: the dotted path of the key
// where there is one, the cause, and a position counted from 1.
struct ErrorCase {
  std::string yaml;
  std::string error;
};

TEST(ConfigParse, Errors) {
  // A number that is an integer but too large is an invalid value, shown in decimal (0x10000 as
  // 65536), while -1 is an invalid type for an unsigned field. Forms such as 08080, 0X10 and 0x
  // are not integers at all and are reported as strings. In the nesting case the brackets start at
  // column 4, so column 131 is the 128th of them.
  const ErrorCase cases[] = {
      // Required keys and mappings.
      {"", "missing field `jellyfin` at line 1 column 1"},
      {"# nothing but a comment\n", "missing field `jellyfin` at line 1 column 1"},
      {"---\n", "missing field `jellyfin` at line 2 column 1"},
      {"Jellyfin:\n  server_url: x\n  username: y\n", "missing field `jellyfin` at line 1 column 1"},
      {"jellyfin:\n", "jellyfin: missing field `server_url` at line 1 column 10"},
      {"jellyfin:\n  device_id: x\n", "jellyfin: missing field `server_url` at line 2 column 3"},
      {"jellyfin:\n  server_url: x\n", "jellyfin: missing field `username` at line 2 column 3"},
      {"hello\n", "invalid type: string \"hello\", expected struct AppConfig at line 1 column 1"},
      {"- a\n", "invalid type: sequence, expected struct AppConfig at line 1 column 1"},
      {"jellyfin: 5\n", "jellyfin: invalid type: integer `5`, expected struct JellyfinConfig at line 1 column 11"},
      {kBase + "player: null\n", "player: invalid type: null, expected struct PlayerConfig at line 4 column 9"},
      {kBase + "kodi_rpc: ~\n", "kodi_rpc: invalid type: null, expected struct KodiRpcConfig at line 4 column 11"},
      {kBase + "mqtt: ''\n", "mqtt: invalid type: string \"\", expected struct MqttConfig at line 4 column 7"},
      {kBase + "youtube: [a]\n", "youtube: invalid type: sequence, expected struct YouTubeConfig at line 4 column 10"},
      // Scalars of the wrong type.
      {kBase + "player:\n  fullscreen: yes\n",
       "player.fullscreen: invalid type: string \"yes\", expected a boolean at line 5 column 15"},
      {kBase + "player:\n  fullscreen: 'true'\n",
       "player.fullscreen: invalid type: string \"true\", expected a boolean at line 5 column 15"},
      {kBase + "player:\n  fullscreen:\n", "player.fullscreen: invalid type: null, expected a boolean at line 5 column 14"},
      {kBase + "mqtt:\n  enabled: 1\n", "mqtt.enabled: invalid type: integer `1`, expected a boolean at line 5 column 12"},
      {kBase + "player:\n  hwdec: {a: b}\n", "player.hwdec: invalid type: map, expected a string at line 5 column 10"},
      {"jellyfin:\n  server_url: [x]\n",
       "jellyfin.server_url: invalid type: sequence, expected a string at line 2 column 15"},
      {kBase + "mqtt:\n  client_id: [x]\n", "mqtt.client_id: invalid type: sequence, expected a string at line 5 column 14"},
      // Integers.
      {kBase + "kodi_rpc:\n  http_port: 65536\n",
       "kodi_rpc.http_port: invalid value: integer `65536`, expected u16 at line 5 column 14"},
      {kBase + "mqtt:\n  port: 0x10000\n", "mqtt.port: invalid value: integer `65536`, expected u16 at line 5 column 9"},
      {kBase + "kodi_rpc:\n  http_port: \"8080\"\n",
       "kodi_rpc.http_port: invalid type: string \"8080\", expected u16 at line 5 column 14"},
      {kBase + "kodi_rpc:\n  http_port: 08080\n",
       "kodi_rpc.http_port: invalid type: string \"08080\", expected u16 at line 5 column 14"},
      {kBase + "kodi_rpc:\n  ws_port: -1\n", "kodi_rpc.ws_port: invalid type: integer `-1`, expected u16 at line 5 column 12"},
      {kBase + "kodi_rpc:\n  ws_port: 90.5\n",
       "kodi_rpc.ws_port: invalid type: floating point `90.5`, expected u16 at line 5 column 12"},
      {kBase + "kodi_rpc:\n  ws_port:\n", "kodi_rpc.ws_port: invalid type: null, expected u16 at line 5 column 11"},
      {kBase + "kodi_rpc:\n  ws_port: 0X10\n", "kodi_rpc.ws_port: invalid type: string \"0X10\", expected u16 at line 5 column 12"},
      {kBase + "kodi_rpc:\n  ws_port: 0x\n", "kodi_rpc.ws_port: invalid type: string \"0x\", expected u16 at line 5 column 12"},
      {kBase + "youtube:\n  max_height: 4294967296\n",
       "youtube.max_height: invalid value: integer `4294967296`, expected u32 at line 5 column 15"},
      {kBase + "youtube:\n  max_height: 123456789012345678901234\n",
       "youtube.max_height: invalid value: integer `123456789012345678901234`, expected u32 at line 5 column 15"},
      {kBase + "youtube:\n  max_height: high\n",
       "youtube.max_height: invalid type: string \"high\", expected u32 at line 5 column 15"},
      // Explicit tags other than the default ones are refused.
      {kBase + "kodi_rpc:\n  http_port: !!int \"8080\"\n",
       "kodi_rpc.http_port: invalid type: tagged value `!!int`, expected u16 at line 5 column 14"},
      {kBase + "player: !cfg {}\n", "player: invalid type: tagged value `!cfg`, expected struct PlayerConfig at line 4 column 9"},
      // Duplicates.
      {kBase + "mqtt:\n  enabled: true\nmqtt:\n  host: h\n", "duplicate field `mqtt` at line 6 column 1"},
      {kBase + "mqtt:\n  host: a\n  host: b\n", "mqtt: duplicate field `host` at line 6 column 3"},
      {kBase + "  username: again\n", "jellyfin: duplicate field `username` at line 4 column 3"},
      // Documents and syntax.
      {kBase + "---\nplayer: {}\n",
       "deserializing from YAML containing more than one document is not supported at line 4 column 1"},
      {kBase + "player: *nowhere\n", "found undefined alias at line 4 column 9"},
      {"jellyfin: [\n", "did not find expected node content at line 2 column 1, while parsing a flow node at line 2 column 1"},
      {"jellyfin:\n  server_url: x\n username: y\n",
       "did not find expected key at line 3 column 2, while parsing a block mapping at line 1 column 1"},
      {"jellyfin:\n  server_url: \"http://jf\\0.evil\"\n",
       "jellyfin.server_url: invalid value: string with a NUL character, expected a string without NUL characters "
       "at line 2 column 15"},
      {"x: " + std::string(129, '[') + std::string(129, ']') + "\n", "recursion limit exceeded at line 1 column 131"},
      {"jellyfin: \x01\n", "control characters are not allowed at line 1 column 11"},
      {"jellyfin: \xff\n", "invalid leading UTF-8 octet at line 1 column 11"},
  };
  for (const ErrorCase& tc : cases) {
    Result<AppConfig> got = AppConfig::parse(tc.yaml);
    ASSERT_FALSE(got) << tc.yaml;
    // The match is exact, so a change in wording, path or position fails here.
    EXPECT_EQ(got.error().display(), tc.error) << tc.yaml;
  }
}

// Type errors normally quote the scalar they refuse, which must not happen for passwords and
// client secrets. Untagged scalars are valid text for these fields, so each case uses an explicit
// tag to provoke the error.
TEST(ConfigParse, SecretValuesStayOutOfErrors) {
  for (const std::string& yaml : {kBase + "  password: !pw hunter2\n",
                                 kBase + "mqtt:\n  password: !!binary hunter2\n",
                                 kBase + "youtube:\n  client_secret: !secret hunter2\n"}) {
    Result<AppConfig> got = AppConfig::parse(yaml);
    ASSERT_FALSE(got) << yaml;
    // Makes sure the refusal is the type error of the text field itself. Without this check an
    // unrelated error, which has no reason to contain the value, would satisfy the next line.
    EXPECT_NE(got.error().display().find("expected a string"), std::string::npos) << got.error().display();
    EXPECT_EQ(got.error().display().find("hunter2"), std::string::npos) << got.error().display();
  }
}

// The search runs in a private temporary tree: <tmp>/work is the working directory, so the
// relative candidates resolve inside it and its parent.
class ConfigSearch : public ::testing::Test {
 protected:
  // Prepares the tree, the search list and the log capture. The saved working directory has to be
  // read before the switch to work, or TearDown would have nothing to return to.
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the six X characters in place, so the
    // pattern must be a writable string, and it names the directory only after the call.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvella-config-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "etc");
    saved_cwd_ = fs::current_path();
    fs::current_path(root_ / "work");
    // Order is precedence: the first entry that exists is used. The etc entry is absolute because
    // it lies outside the working directory and its parent.
    candidates_ = {"config.yaml", "../config.yaml", (root_ / "etc/config.yaml").string(), "config.example.yaml",
                   "../config.example.yaml"};
    // Holds the latest 16 messages. load() finds new messages by their index after the earlier
    // ones, so a single test must stay within 16: once the buffer is full its size stops growing
    // and new lines would not be seen.
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    auto logger = log::get("corvella::config");
    // The logger is looked up by name and shared with the code under test. Its level must let info
    // through, since the "Loaded config from" lines are expected in the sink.
    logger->set_level(spdlog::level::info);
    logger->sinks().push_back(sink_);
  }
  // Undoes SetUp. The shared logger outlives the fixture, so the sink must be taken off it or
  // later tests would go on writing to it.
  void TearDown() override {
    auto& sinks = log::get("corvella::config")->sinks();
    std::erase(sinks, sink_);
    // Leaves the tree before deleting it, so the process is not left in a directory that no longer
    // exists.
    fs::current_path(saved_cwd_);
    fs::remove_all(root_);
  }

  // Binary mode keeps bytes such as 0xFF and NUL as given. The temporary stream is closed at the
  // end of the statement, so the file is complete when write returns.
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // A valid config whose server URL serves as a label: the URL that load() returns tells which
  // file was read.
  static std::string named(const std::string& url) {
    return "jellyfin:\n  server_url: " + url + "\n  username: u\n";
  }

  // Loads and returns the server URL (or the error text) and the log messages written.
  std::pair<std::string, std::vector<std::string>> load() {
    // Messages from earlier loads in the same test stay in the sink, so remember how many there
    // are and return only those after them.
    std::size_t before = sink_->last_raw().size();
    Result<AppConfig> got = AppConfig::load_from(candidates_);
    std::vector<std::string> lines;
    auto raw = sink_->last_raw();
    // The payload is a view with a length and need not end in NUL, hence the copy by pointer and
    // size.
    for (std::size_t i = before; i < raw.size(); ++i) lines.emplace_back(raw[i].payload.data(), raw[i].payload.size());
    return {got ? got->jellyfin.server_url : "error: " + got.error().display(), lines};
  }

  fs::path root_;
  fs::path saved_cwd_;
  std::vector<std::string> candidates_;
  // Owned jointly with the logger while attached. TearDown uses this pointer to find the entry to
  // erase.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

using Lines = std::vector<std::string>;

// Adds files from low to high precedence, so each new one must take over from the one before while
// the older ones still exist.
TEST_F(ConfigSearch, FirstExistingCandidateWins) {
  EXPECT_EQ(load(), std::make_pair(std::string("error: No config.yaml found in search paths"), Lines{}));
  EXPECT_EQ(AppConfig::load_from(candidates_).error().debug(), "\"No config.yaml found in search paths\"");

  write(root_ / "work/config.example.yaml", named("example"));
  EXPECT_EQ(load(), std::make_pair(std::string("example"), Lines{"Loaded config from config.example.yaml"}));

  write(root_ / "etc/config.yaml", named("etc"));
  EXPECT_EQ(load().first, "etc");

  write(root_ / "config.yaml", named("parent"));
  EXPECT_EQ(load(), std::make_pair(std::string("parent"), Lines{"Loaded config from ../config.yaml"}));

  // A dangling link is passed over; a link to a file is followed.
  fs::create_symlink("missing.yaml", root_ / "work/config.yaml");
  // work/config.yaml now exists as a link but its target does not. The existence test must follow
  // links, or this first candidate would be chosen and fail to open.
  EXPECT_EQ(load().first, "parent");
  write(root_ / "work/real.yaml", named("linked"));
  // Removes the link itself. create_symlink fails on a name that is already taken.
  fs::remove(root_ / "work/config.yaml");
  fs::create_symlink("real.yaml", root_ / "work/config.yaml");
  EXPECT_EQ(load(), std::make_pair(std::string("linked"), Lines{"Loaded config from config.yaml"}));
}

// A valid file sits at the second candidate throughout. If a broken first candidate were skipped,
// load() would return "parent" instead of the error.
TEST_F(ConfigSearch, ChosenFileThatFailsStopsTheSearch) {
  write(root_ / "config.yaml", named("parent"));
  // Each entry makes the first candidate in its own way and gives the error it must cause. The
  // string with NUL bytes needs its length of 6, as it would otherwise end at the first NUL.
  const std::pair<std::function<void(const fs::path&)>, std::string> cases[] = {
      {[](const fs::path& p) { fs::create_directory(p); }, "error: Is a directory (os error 21)"},
      {[](const fs::path& p) { write(p, "jellyfin: caf\xe9\n"); }, "error: stream did not contain valid UTF-8"},
      {[](const fs::path& p) { write(p, std::string("\xff\xfej\0:\0", 6)); },
       "error: stream did not contain valid UTF-8"},
      {[](const fs::path& p) { write(p, "jellyfin:\n  username: u\n"); },
       "error: jellyfin: missing field `server_url` at line 2 column 3"},
      {[](const fs::path& p) { write(p, "jellyfin: [\n"); },
       "error: did not find expected node content at line 2 column 1, while parsing a flow node at line 2 column 1"},
  };
  for (const auto& [make, error] : cases) {
    fs::path chosen = root_ / "work/config.yaml";
    make(chosen);
    // No log line is expected either: the file is announced only when loading succeeds.
    EXPECT_EQ(load(), std::make_pair(error, Lines{}));
    // remove_all handles the directory case as well as the files, so the next entry starts with
    // the name free.
    fs::remove_all(chosen);
  }
}

}  // namespace
}  // namespace corvella
