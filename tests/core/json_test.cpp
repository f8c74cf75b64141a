/*
 * Pins the JSON layer's exact text and its refusals: what parses, which bytes a dump yields, and
 * what a lookup returns when a member is absent or of another type. The library's own dump is the
 * reference for dump_json, and dump_json is in turn the reference for the object writer, so a
 * failure in the byte-for-byte test should be settled before one in the writer test. The tests
 * share no state and can run in any order.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace corvella {
namespace {

TEST(Json, ParsesAndRefusesBadInput) {
  struct Case {
    std::string text;
    bool ok;
  };
  // A complete value followed by a second one, as in "{} {}", is refused as a whole; the first
  // value is not returned.
  const Case cases[] = {
      {R"({"a":1})", true},
      {"[1,2,3]", true},
      {"\"x\"", true},
      {"", false},
      {"{", false},
      {"\xEF\xBB\xBF{}", false},  // a byte-order mark is not JSON
      {"{} {}", false},
      {R"(["[[[[" ])", true},  // brackets inside strings do not count as nesting
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json(c.text).has_value(), c.ok) << c.text;
}

TEST(Json, DepthLimitIsEnforcedWithoutCrashing) {
  std::string ok(kMaxJsonDepth, '[');
  ok += std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(parse_json(ok).has_value());

  std::string deep(kMaxJsonDepth + 1, '[');
  deep += std::string(kMaxJsonDepth + 1, ']');
  EXPECT_FALSE(parse_json(deep).has_value());

  // Far deeper than any stack would take.
  std::string huge(1'000'000, '[');
  // The missing closing brackets alone make this text invalid, so the real check is that the
  // parser returns instead of exhausting the stack.
  EXPECT_FALSE(parse_json(huge).has_value());
}

TEST(Json, DumpIsCompactSortedAndReplacesInvalidUtf8) {
  Json v = {{"b", 1}, {"B", 2}, {"a", {{"z", true}, {"y", nullptr}}}, {"f", 5.0}};
  // Keys sort by byte value, so "B" (0x42) precedes "a" (0x61), and 5.0 keeps its fraction so that
  // it reads back as a floating-point number.
  EXPECT_EQ(dump_json(v), R"({"B":2,"a":{"y":null,"z":true},"b":1,"f":5.0})");
  Json bad = std::string("ok\xFF");
  EXPECT_EQ(dump_json(bad), "\"ok\xEF\xBF\xBD\"");
}

// dump_json writes what the library's own compact dump with replacement writes, byte for byte:
// a table of the texts and numbers that matter, then random trees of random bytes.
TEST(Json, DumpIsTheLibrarysDumpByteForByte) {
  // Indent -1 selects the compact form, and the replace handler matters because the default one
  // throws on invalid UTF-8.
  auto library = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
  const std::vector<Json> table = {
      Json::object(), Json::array(), nullptr, true, false, 0, -1, std::int64_t{INT64_MIN},
      std::uint64_t{UINT64_MAX}, 25.0, -0.0, 1e16, 1e-5, 7.199999809265137, std::nan(""), INFINITY,
      "", "plain", "quote \" and \\ backslash", "tab\t nl\n cr\r ff\f bs\b", std::string("nul\0x", 5),
      "\x01\x1f\x7f", "caf\xc3\xa9 \xe2\x98\x85 \xf0\x9f\x8e\xac", "bad \xff \xc3 \xed\xa0\x80 end",
      "/slash", Json{{"\xff key", 1}, {"b", {1, 2.5, "x"}}, {"a", Json::object()}},
      Json::binary({1, 2, 3}),
  };
  for (const Json& v : table) EXPECT_EQ(dump_json(v), library(v)) << library(v);

  // A fixed seed gives the same trees on each run, so a mismatch can be reproduced.
  std::mt19937 random(20240611);
  auto random_text = [&] {
    std::string text(random() % 12, ' ');
    for (char& c : text) {
      unsigned pick = random() % 4;
      // A quarter of the picks give an arbitrary byte and a quarter a lone continuation byte (0x80
      // to 0xBF), so broken sequences turn up between plain letters.
      c = static_cast<char>(pick == 0 ? random() % 256 : pick == 1 ? 0x80 + random() % 64 : 'a' + random() % 26);
    }
    return text;
  };
  std::function<Json(int)> random_value = [&](int depth) -> Json {
    // Past depth 3 only the five scalar cases remain, which ends the recursion.
    switch (random() % (depth > 3 ? 5 : 7)) {
      case 0: return random_text();
      case 1: return static_cast<std::int64_t>(random()) - (1ll << 31);
      case 2: return static_cast<double>(random()) / 7.0;
      case 3: return random() % 2 == 0;
      case 4: return nullptr;
      case 5: {
        Json a = Json::array();
        for (unsigned i = random() % 4; i > 0; --i) a.push_back(random_value(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        for (unsigned i = random() % 4; i > 0; --i) o[random_text()] = random_value(depth + 1);
        return o;
      }
    }
  };
  for (int i = 0; i < 2000; ++i) {
    Json v = random_value(0);
    ASSERT_EQ(dump_json(v), library(v)) << library(v);
  }
}

TEST(Json, ObjectsWrittenStraightIntoTextReadLikeTrees) {
  std::string text;
  JsonObjectWriter writer(text);
  // Members are added in ascending key order because the comparison is textual and dump_json sorts
  // its keys.
  writer.object("art", [](JsonObjectWriter& art) { art.string("fanart", "f\"1").string("thumb", "caf\xC3\xA9"); })
      .value("genre", Json::array({"a", "b"}))
      .integer("id", -3)
      .string("invalid", "ok\xFF")
      .number("rating", static_cast<double>(7.2f))
      .number("total", 7200.0)
      .unsigned_integer("year", 1979);
  writer.close();
  const Json tree = {{"art", {{"fanart", "f\"1"}, {"thumb", "caf\xC3\xA9"}}},
                     {"genre", {"a", "b"}},
                     {"id", -3},
                     {"invalid", "ok\xFF"},
                     {"rating", static_cast<double>(7.2f)},
                     {"total", 7200.0},
                     {"year", 1979u}};
  EXPECT_EQ(text, dump_json(tree));

  // Such a text stands in a tree as the value it writes.
  const Json answer = {{"id", 1}, {"result", {{"movies", json_text("[" + text + "]")}, {"n", 1}}}};
  EXPECT_EQ(dump_json(answer), R"({"id":1,"result":{"movies":[)" + text + R"(],"n":1}})");
  // Compared with a reparsed tree, not with tree itself, which still holds the raw 0xFF that
  // dumping replaces.
  EXPECT_TRUE(parse_json(dump_json(answer))->at("result").at("movies").at(0) == parse_json(dump_json(tree)));
}

TEST(Json, TypedAccessNeverThrows) {
  Json v = {{"s", "x"}, {"n", 3}, {"b", false}};
  EXPECT_EQ(json_string(v, "s"), "x");
  // A number is not converted to text: "n" holds 3 and still yields nothing.
  EXPECT_EQ(json_string(v, "n"), std::nullopt);
  EXPECT_EQ(json_string(v, "missing"), std::nullopt);
  EXPECT_EQ(json_string(Json::array(), "s"), std::nullopt);
}

}  // namespace
}  // namespace corvella
