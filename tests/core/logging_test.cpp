#include "core/logging.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "support/log_capture.hpp"
#include "support/wait.hpp"

namespace corvella::log {
namespace {

using namespace std::chrono;

TEST(Logging, LineLayout) {
  auto t = sys_days{year{2025} / 1 / 31} + hours{18} + minutes{4} + seconds{5} + microseconds{123456};
  EXPECT_EQ(format_line(Level::info, "corvella", "Starting Corvella...", t, false),
            "2025-01-31T18:04:05.123456Z  INFO corvella: Starting Corvella...");
  EXPECT_EQ(format_line(Level::warn, "corvella::yatse", "x", t, false),
            "2025-01-31T18:04:05.123456Z  WARN corvella::yatse: x");
  // The timestamp takes 27 characters, so the rest starts at the separating space; levels are
  // padded on the left to five characters, which is why INFO and WARN show two spaces and ERROR
  // one.
  EXPECT_EQ(format_line(Level::err, "t", "x", t, false).substr(27), " ERROR t: x");
  EXPECT_EQ(format_line(Level::debug, "t", "x", t, false).substr(27), " DEBUG t: x");
  EXPECT_EQ(format_line(Level::trace, "t", "x", t, false).substr(27), " TRACE t: x");
  // A zero fraction is still written with six digits, which keeps the columns of successive lines
  // aligned.
  auto zero = sys_days{year{2025} / 1 / 31};
  EXPECT_EQ(format_line(Level::info, "t", "x", zero, false).substr(0, 27), "2025-01-31T00:00:00.000000Z");
}

TEST(Logging, ColouredLineDimsTimeAndTarget) {
  auto t = sys_days{year{2025} / 1 / 31};
  std::string line = format_line(Level::warn, "corvella", "m", t, true);
  // The padding space of the level lies inside its colour codes, and the message follows the last
  // reset, so it is printed unstyled.
  EXPECT_EQ(line, "\x1b[2m2025-01-31T00:00:00.000000Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mcorvella:\x1b[0m m");
  EXPECT_NE(format_line(Level::err, "c", "m", t, true).find("\x1b[31mERROR"), std::string::npos);
  EXPECT_NE(format_line(Level::info, "c", "m", t, true).find("\x1b[32m INFO"), std::string::npos);
}

TEST(Logging, FilterParsingAndTargetMatching) {
  auto f = parse_filter("info,corvella::mqtt=debug");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->level_for("corvella"), Level::info);
  EXPECT_EQ(f->level_for("corvella::mqtt"), Level::debug);
  // A shared prefix is not enough: "corvella::mqttx" continues the name without a "::", so the
  // default level applies.
  EXPECT_EQ(f->level_for("corvella::mqttx"), Level::info);

  auto g = parse_filter("warn,corvella=debug,corvella::player=error");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->level_for("corvella::app"), Level::debug);     // covered by its parent
  EXPECT_EQ(g->level_for("corvella::player"), Level::err);    // longest match wins
  EXPECT_EQ(g->level_for("other"), Level::warn);

  // One bad entry refuses the whole filter, even after a valid "info".
  for (const char* bad : {"", "loud", "corvella=loud", "=debug", "info,,x=y"}) {
    EXPECT_FALSE(parse_filter(bad)) << bad;
  }
  EXPECT_EQ(Filter{}.level_for("anything"), Level::info);
}

TEST(Logging, EscapeAndRedact) {
  EXPECT_EQ(escape("a\nb\r\x01"), "a\\nb\\r\\x01");
  for (const char* name : {"api_key", "ApiKey", "APIKEY", "Api_Key"}) EXPECT_TRUE(is_token_parameter(name)) << name;
  for (const char* name : {"apikeys", "my_api_key", "token", ""}) EXPECT_FALSE(is_token_parameter(name)) << name;
  const std::pair<std::string, std::string> cases[] = {
      {"http://jf/Videos/1/stream?static=true&ApiKey=secret", "http://jf/Videos/1/stream?static=true&ApiKey="},
      {"http://jf/Videos/1/stream?static=true&api_key=secret", "http://jf/Videos/1/stream?static=true&api_key="},
      {"http://jf/a?api_key=s1&x=1&API_KEY=s2#frag", "http://jf/a?api_key=&x=1&API_KEY=#frag"},
      {"http://jf/a?apikey=s1&APIKEY=s2&ApiKey=s3", "http://jf/a?apikey=&APIKEY=&ApiKey="},
      {"http://jf/my_api_key=keep", "http://jf/my_api_key=keep"},
      {"http://jf/x?my_api_key=s&MyApiKey=t&ApiKeys=u", "http://jf/x?my_api_key=s&MyApiKey=t&ApiKeys=u"},
      {"http://jf/x?ApiKey&y=ApiKey=z", "http://jf/x?ApiKey&y=ApiKey=z"},
      {"http://jf/a?api_key=", "http://jf/a?api_key="},
      {"http://jf/a?ApiKey=", "http://jf/a?ApiKey="},
  };
  for (const auto& [url, logged] : cases) EXPECT_EQ(redact_url(url), logged) << url;
}

// A quoted outside text keeps about a kilobyte and says how much it left out; a cut never splits
// a UTF-8 sequence, and escaping applies to the part kept only.
TEST(Logging, QuoteKeepsAKilobyteOfOutsideText) {
  const std::string mib(1024 * 1024, 'a');
  EXPECT_EQ(quote(mib), std::string(1024, 'a') + "... (1047552 more bytes)");
  EXPECT_EQ(quote(std::string(1024, 'b')), std::string(1024, 'b'));
  EXPECT_EQ(quote("a\nb"), "a\\nb");
  struct Case {
    std::string text;
    std::size_t limit;
    std::string quoted;
  };
  const Case cases[] = {
      {"abc\xC3\xA9z", 4, "abc... (3 more bytes)"},          // é would be cut after its first byte
      {"abc\xC3\xA9z", 5, "abc\xC3\xA9... (1 more bytes)"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 4, "\xE2\x82\xAC... (3 more bytes)"},
      {"\n\n\n\n", 2, "\\n\\n... (2 more bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.text, c.limit), c.quoted) << c.text;
  // Line breaks and controls beyond ASCII cannot forge a line either, in a viewer that honours
  // them; other characters, and the bytes of a sequence that is no control, stay as they are.
  const std::pair<std::string, std::string> unicode[] = {
      {"title\u0085 2027-01-01T00:00:00.000000Z  WARN corvella: forged",
       "title\\u0085 2027-01-01T00:00:00.000000Z  WARN corvella: forged"},
      {"a\u2028b\u2029c", "a\\u2028b\\u2029c"},
      {"\u0080\u009f\u00a0\u00e9", "\\u0080\\u009f\u00a0\u00e9"},
      {"\u2027\u202a\u20ac", "\u2027\u202a\u20ac"},
      {"\xC2", "\xC2"},
      {"\xE2\x80", "\xE2\x80"},
  };
  for (const auto& [text, quoted] : unicode) EXPECT_EQ(quote(text), quoted) << text;
  // An already safe text (a debug rendering) is only cut.
  EXPECT_EQ(clip("String(\"\\n\")", 9), "String(\"\\... (3 more bytes)");
  EXPECT_EQ(clip(mib).size(), 1024u + std::string_view("... (1047552 more bytes)").size());
}

// Lines of one kind: the first hundred of each second are written, then one line says how many
// more were left out: when the next second's first line comes, or when the log writer settles
// the limits after a flood that nothing followed.
TEST(Logging, RateLimitWritesTheFirstLinesOfEachSecondAndCountsTheRest) {
  test::LogCapture capture("corvella::rate_test", Level::info);
  spdlog::logger& logger = *get("corvella::rate_test");
  RateLimit limit("ping from {}", RateLimit::Unlisted{});  // its seconds are the test's alone
  const auto t0 = std::chrono::steady_clock::time_point(seconds(1000));
  auto burst = [&](std::chrono::steady_clock::time_point start, int lines, microseconds apart) {
    int written = 0;
    for (int i = 0; i < lines; ++i) {
      if (limit.admit(logger, Level::info, start + apart * i)) {
        logger.info("ping from {}", i);
        ++written;
      }
    }
    return written;
  };
  EXPECT_EQ(burst(t0, 250, microseconds(100)), 100);
  EXPECT_EQ(capture.count_prefix("ping from"), 100u);
  EXPECT_EQ(burst(t0 + milliseconds(1500), 1, {}), 1);
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 102u);
  EXPECT_EQ(lines[100], "150 more lines \"ping from {}\" were left out in the last second");
  EXPECT_EQ(lines[101], "ping from 0");

  // A remote that polls a few times a second loses nothing, and no note is written.
  capture.clear();
  EXPECT_EQ(burst(t0 + seconds(5), 50, milliseconds(200)), 50);
  limit.settle(t0 + seconds(20));
  EXPECT_EQ(capture.lines().size(), 50u);

  // The last second of a flood: its note comes once the second is over.
  capture.clear();
  EXPECT_EQ(burst(t0 + seconds(30), 130, microseconds(10)), 100);
  limit.settle(t0 + seconds(30) + milliseconds(500));
  EXPECT_EQ(capture.lines().size(), 100u);
  limit.settle(t0 + seconds(31));
  limit.settle(t0 + seconds(32));
  ASSERT_EQ(capture.lines().size(), 101u);
  EXPECT_EQ(capture.lines().back(), "30 more lines \"ping from {}\" were left out in the last second");
}

// The statement form: arguments are only evaluated for lines that are written, and a level the
// filter leaves out is not counted (its lines would not be written anyway). The note of the last
// second of a flood comes by itself, with nothing logged after it.
TEST(Logging, LimitedStatementsEvaluateOnlyWhatIsWritten) {
  test::LogCapture capture("corvella::rate_test", Level::warn);
  auto logger = get("corvella::rate_test");
  int evaluated = 0;
  auto text = [&] { return ++evaluated; };
  for (int i = 0; i < 300; ++i) CORVELLA_LOG_LIMITED(logger, info, "filtered {}", text());
  EXPECT_EQ(evaluated, 0);
  for (int i = 0; i < 300; ++i) CORVELLA_LOG_LIMITED(*logger, warn, "warned {}", text());
  // Two seconds may have begun during the loop.
  EXPECT_GE(evaluated, 100);
  EXPECT_LE(evaluated, 200);
  EXPECT_EQ(capture.count_prefix("warned "), static_cast<std::size_t>(evaluated));
  const std::string note = " more lines \"warned {}\" were left out in the last second";
  auto left_out = [&] {
    int sum = 0;
    for (const std::string& line : capture.lines()) {
      if (line.ends_with(note)) sum += std::stoi(line);
    }
    return sum;
  };
  EXPECT_TRUE(test::wait_until([&] { return left_out() == 300 - evaluated; }, seconds(5))) << capture.text();
}

}  // namespace
}  // namespace corvella::log
