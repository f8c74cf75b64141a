/*
 * Checks the readers that turn the params of a remote's request into typed values, and the map
 * that gives library items their numeric ids. The reader tests walk a table: a row's JSON text
 * goes through params_of, the result goes to one reader, and the answer is compared with the row.
 * Absent params are a case of their own, distinct from empty ones. The id map tests share one map
 * between copies and threads, because an id must keep its meaning for as long as remotes hold it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "yatse/id_map.hpp"
#include "yatse/params.hpp"
#include "yatse/playback_url.hpp"

namespace corvella {
namespace {

// A params value from its JSON text; nullptr gives absent params.
RpcParams params_of(const char* text) {
  // A null pointer cannot be parsed as text, so it becomes absent params here; the text "null"
  // would be parsed as JSON instead.
  if (!text) return std::nullopt;
  return parse_json(text);
}

TEST(Params, ParamIdReadsIntegersAndIntegerTexts) {
  struct Case {
    const char* params;
    std::optional<std::int64_t> id;
  };
  // Whole numbers count, as JSON integers or as texts with at most one sign. 12.0 and 1e3 are
  // floating-point in JSON and give nothing. 9223372036854775808 is one above the largest signed
  // 64-bit value and must be refused, not wrapped. In an array the first element is the id
  // whatever the name: [12, 13] gives 12, and [" 7", 12] gives nothing because the second element
  // is not tried.
  const Case cases[] = {
      {R"({"movieid":12})", 12},
      {R"({"movieid":"12"})", 12},
      {R"({"movieid":"+12"})", 12},
      {R"({"movieid":"-12"})", -12},
      {R"({"movieid":-9223372036854775808})", std::numeric_limits<std::int64_t>::min()},
      {R"({"movieid":"9223372036854775807"})", std::numeric_limits<std::int64_t>::max()},
      {"[12]", 12},
      {"[12, 13]", 12},
      {R"({"movieid":12.0})", std::nullopt},
      {R"({"movieid":1e3})", std::nullopt},
      {R"({"movieid":" 12"})", std::nullopt},
      {R"({"movieid":"12 "})", std::nullopt},
      {R"({"movieid":"12a"})", std::nullopt},
      {R"({"movieid":"-"})", std::nullopt},
      {R"({"movieid":"+"})", std::nullopt},
      {R"({"movieid":"+-1"})", std::nullopt},
      {R"({"movieid":"++1"})", std::nullopt},
      {R"({"movieid":""})", std::nullopt},
      {R"({"movieid":"9223372036854775808"})", std::nullopt},
      {R"({"movieid":9223372036854775808})", std::nullopt},
      {R"({"movieid":true})", std::nullopt},
      {R"({"movieid":null})", std::nullopt},
      {R"({"tvshowid":12})", std::nullopt},
      {"[]", std::nullopt},
      {R"([" 7", 12])", std::nullopt},
      {R"("12")", std::nullopt},
      {"12", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(param_id(params_of(c.params), "movieid"), c.id) << (c.params ? c.params : "absent");
  }
}

TEST(Params, ParamValueKeepsAPresentNull) {
  struct Case {
    const char* params;
    const char* value;  // nullptr: none
  };
  // Callers must tell nullptr (no value) from a pointer to a JSON null (a value that was sent). An
  // array answers with its first element, without looking at the name.
  const Case cases[] = {
      {"[40]", "40"},          {R"({"volume":40})", "40"}, {R"({"volume":null})", "null"},
      {"{}", nullptr},         {"[]", nullptr},            {R"(["a", "b"])", R"("a")"},
      {R"("volume")", nullptr}, {"7", nullptr},            {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // The value is read in later statements, so the params it may point into are kept in a local;
    // a temporary would be gone by then.
    RpcParams params = params_of(c.params);
    const Json* v = param_value(params, "volume");
    if (c.value) {
      // An assertion that ends the test, since the next line dereferences the pointer.
      ASSERT_NE(v, nullptr) << c.params;
      EXPECT_EQ(dump_json(*v), c.value) << c.params;
    } else {
      EXPECT_EQ(v, nullptr) << (c.params ? c.params : "absent");
    }
  }
}

TEST(Params, ParamItemAndSeason) {
  // The temporary params live until the end of the full expression, so the pointer may be
  // dereferenced inside it but not kept.
  EXPECT_EQ(dump_json(*param_item(params_of(R"({"item":{"movieid":3}})"))), R"({"movieid":3})");
  // Elements without an "item" are skipped, and the first one that has it wins.
  EXPECT_EQ(dump_json(*param_item(params_of(R"([1, {"x":1}, {"item":"a"}, {"item":"b"}])"))), R"("a")");
  EXPECT_EQ(param_item(params_of(R"([{"x":1}])")), nullptr);
  EXPECT_EQ(param_item(params_of(R"("item")")), nullptr);

  struct Case {
    const char* params;
    std::optional<std::uint32_t> season;
  };
  // 4294967298 is 2^32 + 2, and its low 32 bits give 2. Unlike the id reader, this one takes
  // neither a numeric text nor an array.
  const Case cases[] = {
      {R"({"season":2})", 2u},           {R"({"season":0})", 0u},
      {R"({"season":4294967298})", 2u},  {R"({"season":-1})", std::nullopt},
      {R"({"season":2.0})", std::nullopt}, {R"({"season":"2"})", std::nullopt},
      {"[2]", std::nullopt},             {R"([{"season":2}])", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(param_season(params_of(c.params)), c.season) << (c.params ? c.params : "-");
}

TEST(Params, NumberReaders) {
  EXPECT_EQ(value_as_f64(Json::parse("37.5")), 37.5);
  EXPECT_EQ(value_as_f64(Json::parse("-20")), -20.0);
  // 2^64 - 1 has no exact double. The literal on the right rounds the same way, so comparing for
  // equality still works.
  EXPECT_EQ(value_as_f64(Json::parse("18446744073709551615")), 18446744073709551615.0);
  EXPECT_EQ(value_as_f64(Json::parse(R"("5")")), std::nullopt);
  EXPECT_EQ(value_as_f64(Json::parse("true")), std::nullopt);
  EXPECT_EQ(value_as_i64(Json::parse("-4")), -4);
  EXPECT_EQ(value_as_i64(Json::parse("9223372036854775807")), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(value_as_i64(Json::parse("9223372036854775808")), std::nullopt);
  EXPECT_EQ(value_as_i64(Json::parse("2.0")), std::nullopt);
  EXPECT_EQ(value_as_i64(Json::parse(R"("2")")), std::nullopt);
}

TEST(Params, ParseLimits) {
  using Range = std::pair<std::size_t, std::size_t>;
  struct Case {
    const char* params;
    std::size_t total;
    Range range;
  };
  // The range is start to end, end excluded, and stays within the total. An end that is missing,
  // zero, negative or not an integer means the total, and an unusable start means 0. A start
  // beyond the end is pulled back to it: 90 to 20 gives {20, 20}, an empty page. 900 to 1200 of
  // 1000 gives {900, 1000}. In an array the first element with "limits" is used.
  const Case cases[] = {
      {nullptr, 100, {0, 100}},
      {"{}", 100, {0, 100}},
      {R"({"limits":{"start":10,"end":20}})", 100, {10, 20}},
      {R"({"limits":{"start":0,"end":300}})", 1000, {0, 300}},
      {R"({"limits":{"start":300,"end":600}})", 1000, {300, 600}},
      {R"({"limits":{"start":900,"end":1200}})", 1000, {900, 1000}},
      {R"({"limits":{"start":90,"end":20}})", 100, {20, 20}},
      {R"({"limits":{"start":20,"end":20}})", 100, {20, 20}},
      {R"({"limits":{"start":150}})", 100, {100, 100}},
      {R"({"limits":{"start":150,"end":200}})", 100, {100, 100}},
      {R"({"limits":{"end":0}})", 100, {0, 100}},
      {R"({"limits":{"start":30,"end":0}})", 100, {30, 100}},
      {R"({"limits":{"end":-1}})", 100, {0, 100}},
      {R"({"limits":{"start":30,"end":-5}})", 100, {30, 100}},
      {R"({"limits":{"end":1}})", 100, {0, 1}},
      {R"({"limits":{"end":99}})", 100, {0, 99}},
      {R"({"limits":{"end":100}})", 100, {0, 100}},
      {R"({"limits":{"end":101}})", 100, {0, 100}},
      {R"({"limits":{"end":2.0}})", 100, {0, 100}},
      {R"({"limits":{"end":"20"}})", 100, {0, 100}},
      {R"({"limits":{"start":"10"}})", 100, {0, 100}},
      {R"({"limits":{"start":5.0}})", 100, {0, 100}},
      {R"({"limits":{"start":-5,"end":3}})", 100, {0, 3}},
      {R"({"limits":{"start":5,"end":18446744073709551615}})", 100, {5, 100}},
      {R"({"limits":{"start":18446744073709551615,"end":18446744073709551615}})", 100, {100, 100}},
      {R"({"limits":{"start":18446744073709551615,"end":50}})", 100, {50, 50}},
      {R"([{"x":1},{"limits":{"start":5,"end":10}}])", 100, {5, 10}},
      {R"([{"limits":{"start":1}},{"limits":{"start":5}}])", 100, {1, 100}},
      {R"({"limits":7})", 100, {0, 100}},
      {R"("limits")", 100, {0, 100}},
      {R"({"limits":{"start":10,"end":20}})", 0, {0, 0}},
      {R"({"limits":{"start":0,"end":1}})", 0, {0, 0}},
      {nullptr, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    // The total is part of the message because the same params occur with different totals.
    EXPECT_EQ(parse_limits(params_of(c.params), c.total), c.range) << (c.params ? c.params : "absent") << " / " << c.total;
  }
}

TEST(PercentDecode, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A malformed escape keeps its percent sign and the characters after it, so "%%41" does not
  // become "%A" and "%+41" keeps its plus. %E9 alone is not valid UTF-8 and becomes U+FFFD, while
  // %C3%A9 is a complete character.
  const Case cases[] = {
      {"a+b%20c", "a b c"}, {"%41%4a%4A", "AJJ"},  {"100%", "100%"},      {"%G1", "%G1"},
      {"%4", "%4"},         {"%+41", "%+41"},      {"%E9", "\xEF\xBF\xBD"}, {"%C3%A9", "\xC3\xA9"},
      {"", ""},             {"%%41", "%%41"},      {"%7B%22a%22%3A1%7D", R"({"a":1})"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(IdMap, HandsOutStableIdsFromOne) {
  IdMap map;
  EXPECT_EQ(map.get_or_create("movie-a"), 1);
  EXPECT_EQ(map.get_or_create("movie-a"), 1);
  EXPECT_EQ(map.get_or_create("series-b"), 2);
  // A copy shares its contents with the map it came from: the id 3 handed out by the copy is found
  // through the original.
  IdMap copy = map;
  EXPECT_EQ(copy.get_or_create("episode-c"), 3);
  EXPECT_EQ(map.get_str(3), "episode-c");
  EXPECT_EQ(map.get_str(1), "movie-a");
  EXPECT_EQ(map.get_str(0), std::nullopt);
  EXPECT_EQ(map.get_str(-1), std::nullopt);
  // Looking up an unknown id must not reserve it; the next new item still gets 4.
  EXPECT_EQ(map.get_str(4), std::nullopt);
  EXPECT_EQ(map.get_or_create(""), 4);
  EXPECT_EQ(map.get_str(4), "");
}

TEST(IdMap, ConcurrentAllocationsGiveOneIdPerItem) {
  IdMap map;
  constexpr int kThreads = 8;
  constexpr int kItems = 500;
  // The outer vector has its full size before the threads start, and a thread appends only to its
  // own element, so no lock is needed.
  std::vector<std::vector<KodiId>> seen(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kItems; ++i) seen[t].push_back(map.get_or_create("item-" + std::to_string(i)));
    });
  }
  // Releases the waiting threads together, so that they compete for the same new items.
  go = true;
  for (auto& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
  std::vector<KodiId> ids = seen[0];
  // Which item got which number depends on the race, so only the set is checked: sorted, it must
  // be 1 to 500 without gaps or repeats.
  std::sort(ids.begin(), ids.end());
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(ids[i], i + 1);
  EXPECT_EQ(map.get_or_create("one-more"), kItems + 1);
}

}  // namespace
}  // namespace corvella
