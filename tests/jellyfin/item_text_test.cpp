// The simdjson road of item lists must give exactly what the nlohmann road gives, and every form
// that simdjson refuses must reach the nlohmann road.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include "jellyfin/media_item.hpp"

namespace corvella {
namespace {

// The reference: parse the JSON, then read the items from the tree.
std::vector<MediaItem> via_tree(std::string_view text) {
  // A refusal by parse_json ends as an empty list. Tests that must tell a refusal from a list
  // without items therefore have to look further than this result.
  std::optional<Json> answer = parse_json(text);
  return answer ? parse_items(*answer) : std::vector<MediaItem>{};
}

// Equality including the sign of zero, which operator== on floats ignores.
bool same_bits(const std::optional<float>& a, const std::optional<float>& b) {
  // Settles the cases where just one side is set, so that both can be dereferenced below.
  if (a.has_value() != b.has_value()) return false;
  // With -0.0 against 0.0 the == holds but the signs differ, so the answer is false. NaN never
  // equals itself, hence the separate test for two of them.
  return !a || (*a == *b && std::signbit(*a) == std::signbit(*b)) || (std::isnan(*a) && std::isnan(*b));
}

// Prints the JSON text with every mismatch, since that text is all that is needed to repeat the
// case. The size check comes first so that the indexing below stays within both lists.
void expect_same(std::string_view text, const std::vector<MediaItem>& got) {
  std::vector<MediaItem> want = via_tree(text);
  ASSERT_EQ(got.size(), want.size()) << text;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << text;
    // The sign of a zero can get lost between the two number readers, for example for "-0", which
    // one may treat as an integer; comparing values would not show it.
    EXPECT_TRUE(same_bits(got[i].community_rating, want[i].community_rating)) << text;
    EXPECT_TRUE(same_bits(got[i].played_percentage, want[i].played_percentage)) << text;
  }
}

// Puts the arrays in a field that is not read, so only the depth matters. The surrounding object,
// array and item add three levels: 125 gives 128 and 126 gives 129.
std::string nested(std::size_t levels) {
  return std::string(R"({"Items":[{"Id":"a","x":)") + std::string(levels, '[') + std::string(levels, ']') + "}]}";
}

// Success means a value, also where no items come out: a root that is an array or a string, or
// Items that is null, is readable JSON and must not be sent on to the tree.
TEST(ItemsText, SimdjsonReadsTheUsualFormsLikeTheTree) {
  const std::string texts[] = {
      R"({"Items":[]})",
      R"( {"TotalRecordCount":2,"Items":[{"Id":"a"},{"Id":""},{"Name":"x"},5,"s",null,[{"Id":"n"}],{"Id":"b"}],"x":[1,{}]} )",
      R"({"Items":[{"Id":"a","Name":"","SortName":"s","Type":"Episode","SeriesName":"S","AlbumArtist":null,"Artist":"B"}]})",
      R"({"Items":[{"Id":"a","Genres":["A",1,"B",null,["C"]],"Genre":"G"},{"Id":"b","Genres":[],"Genre":"G"},{"Id":"c","Genres":[2]}]})",
      R"({"Items":[{"Id":"a","IndexNumber":-1,"ParentIndexNumber":2.0,"ProductionYear":4294967297,"RunTimeTicks":18446744073709551615}]})",
      R"({"Items":[{"Id":"a","IndexNumber":-0,"RunTimeTicks":9223372036854775808,"ProductionYear":1e2,"ParentIndexNumber":"3"}]})",
      R"({"Items":[{"Id":"a","IndexNumber":-0.0,"ProductionYear":-9223372036854775808,"RunTimeTicks":-0e0}]})",
      R"({"Items":[{"Id":"a","CommunityRating":7,"UserData":{"Played":true,"PlayedPercentage":12.5}}]})",
      R"({"Items":[{"Id":"a","CommunityRating":-0},{"Id":"b","CommunityRating":-0.0},{"Id":"c","CommunityRating":0.1}]})",
      R"({"Items":[{"Id":"a","CommunityRating":3.4028235677973366e38},{"Id":"b","CommunityRating":3.5e38},{"Id":"c","CommunityRating":1E+300}]})",
      R"({"Items":[{"Id":"a","CommunityRating":18446744073709551615},{"Id":"b","CommunityRating":-9223372036854775808}]})",
      R"({"Items":[{"Id":"a","CommunityRating":4.9e-324},{"Id":"b","CommunityRating":1e-400},{"Id":"c","CommunityRating":-3.5e38}]})",
      R"({"Items":[{"Id":"a","PlayedPercentage":50,"UserData":[1]},{"Id":"b","UserData":{"PlayedPercentage":"1"}}]})",
      R"({"Items":[{"Id":"a","IsFolder":true},{"Id":"b","IsFolder":"true"},{"Id":"c","IsFolder":1},{"Id":"d","IsFolder":false}]})",
      R"({"Items":[{"Id":"a","ImageTags":{"Primary":"t"}},{"Id":"b","ImageTags":{"Primary":5}},{"Id":"c","ImageTags":["Primary"]}]})",
      R"({"Items":[{"Id":"a","BackdropImageTags":[]},{"Id":"b","BackdropImageTags":[null]},{"Id":"c","BackdropImageTags":{"0":"x"}}]})",
      R"({"Items":[{"Id":"a","ParentPrimaryImageItemId":4,"AlbumId":"al","SeriesId":"s"},{"Id":"b","SeriesId":"s"}]})",
      R"({"Items":[{"Id":"a","ParentPrimaryImageItemId":"p","ParentBackdropItemId":"pb","SeriesId":"s"}]})",
      "{\"Items\":[{\"Id\":\"\\u0041\\u00e9\\ud83c\\udfac\\n\\t\\\"\\\\\\/\\b\\f\\r\\u0000x\",\"Name\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC \x7F\"}]}",
      "{\"\\u0049tems\":[{\"\\u0049d\":\"escaped keys\",\"N\\u0061me\":\"n\",\"Id\\u0000\":\"not the id\"}]}",
      "\t\r\n{ \"Items\" : [ { \"Id\" : \"a\" , \"Name\" : \"b\" } , { } ] }\n",
      R"({"Items":[{"Id":"a","Other":{"deep":[[[[{"x":[true,false,null,-1.5e-3]}]]]]}}]})",
      R"({"Items":{"Id":"a"}})",
      R"({"Items":null})",
      R"({"items":[{"Id":"a"}]})",
      R"([{"Id":"a"}])",
      R"("x")",
      // Repeated keys: the later value counts, also when it is of the wrong type.
      R"({"Items":[{"Id":"a","Name":"x","Name":5},{"Id":"b","Name":5,"Name":"y"},{"Id":"c","Id":""},{"Id":"","Id":"d"}]})",
      R"({"Items":[{"Id":"a"}],"Items":[{"Id":"b"}]})",
      R"({"Items":[{"Id":"a"}],"Items":{}})",
      R"({"Items":[{"Id":"a","UserData":{"PlayedPercentage":1,"PlayedPercentage":2}},{"Id":"b","UserData":{"PlayedPercentage":1},"UserData":5}]})",
      R"({"Items":[{"Id":"a","ImageTags":{"Primary":"t","Primary":1}},{"Id":"b","ImageTags":{"Primary":1,"Primary":"t"}},{"Id":"c","ImageTags":{"Primary":"t"},"ImageTags":{}}]})",
      R"({"Items":[{"Id":"a","Genres":["A"],"Genres":7,"Genre":"G"},{"Id":"b","Genres":["A"],"Genres":["B","C"]}]})",
      R"({"Items":[{"Id":"a","IsFolder":true,"IsFolder":false},{"Id":"b","BackdropImageTags":[1],"BackdropImageTags":[]}]})",
      R"({"Items":[{"Id":"a","IndexNumber":3,"IndexNumber":-3},{"Id":"b","CommunityRating":1,"CommunityRating":null}]})",
      nested(125),  // 128 levels in all, the deepest that parse_json takes
  };
  for (const std::string& text : texts) {
    // Calls the fast road directly, because parse_items_text would hide a refusal by falling back
    // to the tree.
    auto fast = detail::parse_items_fast(text);
    ASSERT_TRUE(fast.has_value()) << text;
    expect_same(text, *fast);
  }
}

TEST(ItemsText, FormsThatSimdjsonRefusesGoThroughTheTree) {
  // nlohmann takes these, so they must still give their items.
  const std::string taken_by_the_tree[] = {
      R"({"Items":[{"Id":"a","RunTimeTicks":18446744073709551616,"IndexNumber":1}]})",  // beyond 64 bits
      R"({"Items":[{"Id":"a","IndexNumber":-9223372036854775809}]})",
      R"({"Items":[{"Id":"a","CommunityRating":18446744073709551616},{"Id":"b","CommunityRating":-9223372036854775809}]})",
      R"({"Items":[{"Id":"a","CommunityRating":123456789012345678901234567890}]})",
      std::string(R"({"Items":[{"Id":"a"}]})") + '\0',  // nlohmann's text ends at a NUL byte outside strings
      std::string(R"({"Items":[{"Id":"a"}]} )") + '\0' + "trailing [ text",
  };
  for (const std::string& text : taken_by_the_tree) {
    EXPECT_FALSE(detail::parse_items_fast(text).has_value()) << text;
    // Makes sure that the tree really finds items in the text. Without this the comparison below
    // could pass with two empty lists and prove nothing about the fallback.
    EXPECT_FALSE(via_tree(text).empty()) << text;
    expect_same(text, parse_items_text(text));
  }
  // Both roads have to turn these down. Broken syntax is not the only reason: 1e400 is well-formed
  // but has no finite double, and the nested texts fail on depth alone.
  const std::string refused_by_both[] = {
      R"({"Items":[{"Id":"\ud800"}]})",  // unpaired surrogates
      R"({"Items":[{"Id":"\udc00\ud800"}]})",
      R"({"Items":[{"Id":"a","Name":"\ud800\u0041"}]})",
      R"({"Items":[{"Id":"a","CommunityRating":1e400}]})",  // beyond the double range
      R"({"Items":[{"Id":"a","Other":-1e400}]})",
      "",
      "\xEF\xBB\xBF{\"Items\":[{\"Id\":\"a\"}]}",  // byte-order mark
      R"({"Items":[{"Id":"a"}]} x)",                 // invalid JSON of every kind
      R"({"Items":[{"Id":"a"},]})",
      R"({"Items":[{"Id":"a" "Name":"b"}]})",
      R"({"Items":[{"Id":'a'}]})",
      R"({"Items":[{"Id":"a","IndexNumber":01}]})",
      R"({"Items":[{"Id":"a","IndexNumber":1.}]})",
      R"({"Items":[{"Id":"a","IndexNumber":+1}]})",
      R"({"Items":[{"Id":"a","IndexNumber":.5}]})",
      R"({"Items":[{"Id":"a","IndexNumber":1e}]})",
      R"({"Items":[{"Id":"a","IsFolder":tru}]})",
      R"({"Items":[{"Id":"a","IsFolder":truex}]})",
      R"({"Items":[{"Id":"a","x":NaN}]})",
      "{\"Items\":[{\"Id\":\"a\tb\"}]}",              // raw control character
      std::string(R"({"Items":[{"Id":"a)") + '\0' + R"("}]})",  // a NUL byte inside a string
      std::string(R"({"Items":[{"Id":"a"})") + '\0' + "]}",       // or before the end
      "{\"Items\":[{\"Id\":\"\xC0\xAF\"}]}",          // overlong form
      "{\"Items\":[{\"Id\":\"\xED\xA0\x80\"}]}",      // encoded surrogate
      "{\"Items\":[{\"Id\":\"\xF4\x90\x80\x80\"}]}",  // above U+10FFFF
      "{\"Items\":[{\"Id\":\"\xE2\x82\"}]}",          // cut short
      R"({"Items":[{"Id":"a\x"}]})",
      R"({"Items":[{"Id":"a"}])",
      nested(126),  // one level deeper than parse_json takes
      nested(2000),
  };
  for (const std::string& text : refused_by_both) {
    // The three checks separate the causes: the fast road refuses, the tree finds nothing either,
    // and the public function adds nothing of its own.
    EXPECT_FALSE(detail::parse_items_fast(text).has_value()) << text;
    EXPECT_TRUE(via_tree(text).empty()) << text;
    EXPECT_TRUE(parse_items_text(text).empty()) << text;
  }
}

TEST(ItemsText, ParsersOfEachThreadServeLargeAndSmallAnswers) {
  // An answer large enough that its parser's buffers are given back afterwards, then small ones.
  const std::string overview(40u << 20, 'o');
  auto large = parse_items_text(R"({"Items":[{"Id":"big","Overview":")" + overview + R"("}]})");
  // ASSERT, because large[0] is read next.
  ASSERT_EQ(large.size(), 1u);
  EXPECT_EQ(large[0].overview, overview);

  std::vector<std::thread> threads;
  // One counter for each thread; the main thread reads them only after the joins, so no lock is
  // needed.
  std::vector<int> matches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([t, &matches] {
      for (int i = 0; i < 50; ++i) {
        // Ids such as "2-17" are unique over all threads, so an item that came from another
        // thread's answer would be noticed.
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        auto items = parse_items_text(R"({"Items":[{"Id":")" + id + R"(","IndexNumber":)" + std::to_string(i) + "}]}");
        // The size is tested first, so an empty result counts as a miss and items[0] is not
        // touched.
        if (items.size() == 1 && items[0].id == id && items[0].index_number == static_cast<std::uint32_t>(i)) {
          ++matches[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 50 rounds in each of 4 threads, every one of them right.
  EXPECT_EQ(matches, std::vector<int>(4, 50));
}

// Random item lists over the fields that are read, with values of every JSON type, then single-
// byte damage to them: whatever simdjson takes must match the tree, item for item, and the rest
// must match it through parse_items_text.
class RandomDocuments {
 public:
  // The elements are drawn one by one, each an item seven times in eight and otherwise any JSON
  // value. With n at 0 the list is empty, which is a case of its own.
  std::string document() {
    std::string out = "{" + ws() + "\"Items\"" + ws() + ":" + ws() + "[";
    int n = pick(6);
    for (int i = 0; i < n; ++i) {
      // The comma goes before every element except the first, so an undamaged list never has a
      // trailing one.
      if (i) out += ",";
      out += pick(8) == 0 ? value(2) : item();
    }
    return out + "]" + ws() + "}";
  }

  // Changes the text in one place, chosen evenly over its bytes, so the edit can also fall inside
  // a key, an escape or a multi-byte character. Some edits leave valid JSON behind, and which road
  // takes the result is left open.
  std::string damaged(std::string text) {
    if (text.empty()) return text;
    // at stays below size(), as erase and the assignment need; an insertion therefore lands before
    // an existing byte and never after the last one.
    std::size_t at = static_cast<std::size_t>(rng_() % text.size());
    // The explicit \0 at the end is one of the choices; the terminator that the compiler adds
    // after it is not.
    static constexpr char raw[] = "\"\\{}[],:0-.e tfn\x80\xC3\xFF\0";
    // The length is given because a view made from the pointer alone would stop at the NUL.
    static constexpr std::string_view bytes(raw, sizeof raw - 1);  // the NUL byte included
    switch (pick(3)) {
      case 0: text.erase(at, 1); break;
      // The view's size leads the index, so bytes can be added to raw without touching these
      // cases.
      case 1: text.insert(at, 1, bytes[rng_() % bytes.size()]); break;
      default: text[at] = bytes[rng_() % bytes.size()]; break;
    }
    return text;
  }

 private:
  // n must be above zero, as it is the divisor; the result runs from 0 to n - 1.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  // The second pick chooses the position of the single character that substr takes out.
  std::string ws() { return pick(4) == 0 ? std::string(" \n\t\r").substr(static_cast<std::size_t>(pick(4)), 1) : ""; }

  // Escapes are written with doubled backslashes so that they reach the parser as escapes. Since
  // each piece is complete, the damage step is the only source of broken strings. pick(15) has to
  // match the table.
  std::string string_value() {
    static const char* pieces[] = {"a", "Z", "0", " ", "\\\"", "\\\\", "\\/", "\\n", "\\u00e9", "\\ud83c\\udfac",
                                   "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xAC", "\\u0000", ""};
    std::string s = "\"";
    for (int n = pick(5); n > 0; --n) s += pieces[pick(15)];
    return s + "\"";
  }
  // Two of these lie just outside the 64-bit ranges. The fast road refuses a text that holds one
  // of them, so undamaged documents reach the fallback as well. pick(17) has to match the table.
  std::string number_value() {
    static const char* numbers[] = {"0", "-0", "7", "-1", "2.0", "1e2", "12.5", "-0.0", "4294967297",
                                    "18446744073709551615", "18446744073709551616", "-9223372036854775808",
                                    "-9223372036854775809", "3.5e38", "1E-3", "0.1", "123456789.123456789"};
    return numbers[pick(17)];
  }
  std::string value(int depth) {
    // With no depth left the choice narrows to the five cases that do not call value again.
    switch (depth > 0 ? pick(7) : pick(5)) {
      case 0: return string_value();
      case 1: return number_value();
      case 2: return pick(2) ? "true" : "false";
      case 3: return "null";
      case 4: return pick(2) ? "[]" : "{}";
      case 5: {
        std::string a = "[";
        // At most two elements, which keeps the documents small although the calls branch.
        for (int n = pick(3); n > 0; --n) a += value(depth - 1) + (n > 1 ? "," : "");
        return a + "]";
      }
      default: {
        std::string o = "{";
        // An object can get the same key twice; the later value then has to win on both roads.
        for (int n = pick(3); n > 0; --n) o += "\"" + key() + "\":" + value(depth - 1) + (n > 1 ? "," : "");
        return o + "}";
      }
    }
  }
  // Besides the fields that are read, the table has "Other" and an escaped spelling of "Id", which
  // must be matched after decoding. pick(28) has to match the number of entries.
  std::string key() {
    static const char* keys[] = {"Id", "Name", "SortName", "Type", "SeriesName", "AlbumArtist", "Artist", "Genres",
                                 "Genre", "IndexNumber", "ParentIndexNumber", "SeasonName", "ProductionYear",
                                 "Overview", "CommunityRating", "RunTimeTicks", "UserData", "IsFolder", "ImageTags",
                                 "BackdropImageTags", "ParentPrimaryImageItemId", "AlbumId", "SeriesId",
                                 "ParentBackdropItemId", "PlayedPercentage", "Primary", "Other", "I\\u0064"};
    return keys[pick(28)];
  }
  std::string item() {
    // The id comes first and is usually good, because items without a usable one would leave
    // little to compare. A later "Id" from key() may still replace it.
    std::string o = "{\"Id\":" + (pick(6) ? "\"id" + std::to_string(pick(1000)) + "\"" : value(1));
    for (int n = pick(8); n > 0; --n) {
      std::string k = key();
      std::string v = value(2);
      // The key is drawn first and the value is then swapped for a fitting one half of the time;
      // the other half keeps the wrong types in play.
      if (k == "UserData" && pick(2)) v = "{\"PlayedPercentage\":" + number_value() + "}";
      if (k == "ImageTags" && pick(2)) v = "{\"Primary\":" + value(0) + "}";
      // The middle entry may be something other than a string, with strings on both sides of it.
      if (k == "Genres" && pick(2)) v = "[" + string_value() + "," + value(0) + "," + string_value() + "]";
      o += "," + ws() + "\"" + k + "\"" + ws() + ":" + ws() + v;
    }
    return o + "}";
  }

  // Seeded with a constant, so a failure comes back when the same build runs again.
  std::mt19937 rng_{20240531};
};

TEST(ItemsText, SimdjsonAgreesWithTheTreeOnRandomAndDamagedDocuments) {
  RandomDocuments gen;
  int fast_count = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text = gen.document();
    // Even rounds keep the document as generated, odd rounds damage it.
    if (i % 2) text = gen.damaged(std::move(text));
    auto fast = detail::parse_items_fast(text);
    // Acceptance is not judged here, only the items: a text that the fast road takes must give the
    // same list as the tree, which is empty if the tree refuses the text.
    if (fast) {
      ++fast_count;
      expect_same(text, *fast);
    } else {
      expect_same(text, parse_items_text(text));
    }
    // expect_same cannot stop this loop by itself, so the first failure is looked up here.
    if (::testing::Test::HasFailure()) break;
  }
  // Only 2000 of the texts are undamaged, so passing this bound takes some damaged ones as well,
  // and the comparison with the fast road cannot quietly become rare.
  EXPECT_GT(fast_count, 2000);
}

}  // namespace
}  // namespace corvella
