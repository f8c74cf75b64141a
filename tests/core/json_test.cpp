#include "core/json.hpp"

#include <gtest/gtest.h>

namespace corvella {
namespace {

TEST(Json, ParsesAndRefusesBadInput) {
  struct Case {
    std::string text;
    bool ok;
  };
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
  EXPECT_FALSE(parse_json(huge).has_value());
}

TEST(Json, DumpIsCompactSortedAndReplacesInvalidUtf8) {
  Json v = {{"b", 1}, {"B", 2}, {"a", {{"z", true}, {"y", nullptr}}}, {"f", 5.0}};
  EXPECT_EQ(dump_json(v), R"({"B":2,"a":{"y":null,"z":true},"b":1,"f":5.0})");
  Json bad = std::string("ok\xFF");
  EXPECT_EQ(dump_json(bad), "\"ok\xEF\xBF\xBD\"");
}

TEST(Json, TypedAccessNeverThrows) {
  Json v = {{"s", "x"}, {"n", 3}, {"b", false}};
  EXPECT_EQ(json_string(v, "s"), "x");
  EXPECT_EQ(json_string(v, "n"), std::nullopt);
  EXPECT_EQ(json_string(v, "missing"), std::nullopt);
  EXPECT_EQ(json_string(Json::array(), "s"), std::nullopt);
}

}  // namespace
}  // namespace corvella
