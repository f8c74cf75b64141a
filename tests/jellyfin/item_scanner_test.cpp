// The direct text scan of item lists must give exactly what the JSON parser road gives, and
// must hand every form it does not handle back to the parser.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "jellyfin/media_item.hpp"

namespace corvella {
namespace {

// The reference: parse the JSON, then read the items from the tree.
std::vector<MediaItem> via_tree(std::string_view text) {
  // Text that does not parse gives an empty list, so here it looks the same as a valid list
  // without items.
  std::optional<Json> answer = parse_json(text);
  return answer ? parse_items(*answer) : std::vector<MediaItem>{};
}

// Equality including the sign of zero, which operator== on floats ignores.
bool same_bits(const std::optional<float>& a, const std::optional<float>& b) {
  // One side set and the other not is a difference, even if the set value is zero.
  if (a.has_value() != b.has_value()) return false;
  // Two empty values are equal. 0.0 and -0.0 pass == but differ in signbit, so they count as
  // different; two NaN values fail == and are let through by the last test.
  return !a || (*a == *b && std::signbit(*a) == std::signbit(*b)) || (std::isnan(*a) && std::isnan(*b));
}

// Compares a result with the tree's reading of the same text. It must return void because
// ASSERT_EQ leaves by a plain return; that ends only this helper, and the calling test runs on.
void expect_same(std::string_view text, const std::vector<MediaItem>& got) {
  std::vector<MediaItem> want = via_tree(text);
  ASSERT_EQ(got.size(), want.size()) << text;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The ratings and percentages are compared again below because this comparison of whole items
    // cannot be relied on for the sign of a zero.
    EXPECT_EQ(got[i], want[i]) << text;
    EXPECT_TRUE(same_bits(got[i].community_rating, want[i].community_rating)) << text;
    EXPECT_TRUE(same_bits(got[i].played_percentage, want[i].played_percentage)) << text;
  }
}

TEST(ItemScanner, HandlesTheUsualFormsLikeTheParser) {
  const char* texts[] = {
      R"({"Items":[]})",
      R"( {"TotalRecordCount":2,"Items":[{"Id":"a"},{"Id":""},{"Name":"x"},5,"s",null,[{"Id":"n"}],{"Id":"b"}],"x":[1,{}]} )",
      R"({"Items":[{"Id":"a","Name":"","SortName":"s","Type":"Episode","SeriesName":"S","AlbumArtist":null,"Artist":"B"}]})",
      R"({"Items":[{"Id":"a","Genres":["A",1,"B",null,["C"]],"Genre":"G"},{"Id":"b","Genres":[],"Genre":"G"},{"Id":"c","Genres":[2]}]})",
      R"({"Items":[{"Id":"a","IndexNumber":-1,"ParentIndexNumber":2.0,"ProductionYear":4294967297,"RunTimeTicks":18446744073709551615}]})",
      R"({"Items":[{"Id":"a","IndexNumber":-0,"RunTimeTicks":18446744073709551616,"ProductionYear":1e2,"ParentIndexNumber":"3"}]})",
      R"({"Items":[{"Id":"a","IndexNumber":-9223372036854775809,"ProductionYear":-9223372036854775808}]})",
      R"({"Items":[{"Id":"a","CommunityRating":7,"UserData":{"Played":true,"PlayedPercentage":12.5}}]})",
      R"({"Items":[{"Id":"a","CommunityRating":-0},{"Id":"b","CommunityRating":-0.0},{"Id":"c","CommunityRating":0.1}]})",
      R"({"Items":[{"Id":"a","CommunityRating":3.4028235677973366e38},{"Id":"b","CommunityRating":3.5e38},{"Id":"c","CommunityRating":1E+300}]})",
      R"({"Items":[{"Id":"a","CommunityRating":18446744073709551616},{"Id":"b","CommunityRating":-9223372036854775809}]})",
      R"({"Items":[{"Id":"a","CommunityRating":4.9e-324},{"Id":"b","CommunityRating":123456789012345678901234567890}]})",
      R"({"Items":[{"Id":"a","PlayedPercentage":50,"UserData":[1]},{"Id":"b","UserData":{"PlayedPercentage":"1"}}]})",
      R"({"Items":[{"Id":"a","IsFolder":true},{"Id":"b","IsFolder":"true"},{"Id":"c","IsFolder":1},{"Id":"d","IsFolder":false}]})",
      R"({"Items":[{"Id":"a","ImageTags":{"Primary":"t"}},{"Id":"b","ImageTags":{"Primary":5}},{"Id":"c","ImageTags":["Primary"]}]})",
      R"({"Items":[{"Id":"a","BackdropImageTags":[]},{"Id":"b","BackdropImageTags":[null]},{"Id":"c","BackdropImageTags":{"0":"x"}}]})",
      R"({"Items":[{"Id":"a","ParentPrimaryImageItemId":4,"AlbumId":"al","SeriesId":"s"},{"Id":"b","SeriesId":"s"}]})",
      R"({"Items":[{"Id":"a","ParentPrimaryImageItemId":"p","ParentBackdropItemId":"pb","SeriesId":"s"}]})",
      "{\"Items\":[{\"Id\":\"\\u0041\\u00e9\\ud83c\\udfac\\n\\t\\\"\\\\\\/\\b\\f\\r\\u0000x\",\"Name\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC \x7F\"}]}",
      "{\"\\u0049tems\":[{\"\\u0049d\":\"escaped keys\",\"N\\u0061me\":\"n\"}]}",
      "\t\r\n{ \"Items\" : [ { \"Id\" : \"a\" , \"Name\" : \"b\" } , { } ] }\n",
      R"({"Items":[{"Id":"a","Other":{"deep":[[[[{"x":[true,false,null,-1.5e-3]}]]]]}}]})",
      R"({"Items":{"Id":"a"}})",
      R"({"Items":null})",
      R"({"items":[{"Id":"a"}]})",
  };
  // Each text must be taken by the scan itself. A scan that gave it back would still lead to right
  // items through the parser, so the result is checked for presence first.
  for (const char* text : texts) {
    auto scanned = detail::scan_items_text(text);
    ASSERT_TRUE(scanned.has_value()) << text;
    expect_same(text, *scanned);
  }
}

// The scan answers nullopt for these texts, which is different from an empty list: nullopt means
// that the parser has to decide.
TEST(ItemScanner, LeavesOddFormsToTheParser) {
  // The root object, the Items array and the item object are three levels, so 125 arrays make 128
  // in all, which the scan still takes. The 126 arrays below make 129, one too many.
  const std::string deep = std::string(R"({"Items":[{"Id":"a","x":)") + std::string(125, '[') + std::string(125, ']') + "}]}";
  const std::string too_deep = std::string(R"({"Items":[{"Id":"a","x":)") + std::string(126, '[') + std::string(126, ']') + "}]}";
  const std::string texts[] = {
      R"({"Items":[{"Id":"a","Name":"x","Name":5}]})",      // repeated field: the later one counts
      R"({"Items":[{"Id":"a","Id":"b"}]})",
      R"({"Items":[{"Id":"a"}],"Items":[]})",
      R"({"Items":[{"Id":"a","UserData":{"PlayedPercentage":1,"PlayedPercentage":2}}]})",
      R"({"Items":[{"Id":"\ud800"}]})",                     // unpaired surrogates
      R"({"Items":[{"Id":"\udc00\ud800"}]})",
      R"({"Items":[{"Id":"a","CommunityRating":1e400}]})",  // beyond the double range
      R"([{"Id":"a"}])",                                    // not an object
      R"("x")",
      "",
      "\xEF\xBB\xBF{\"Items\":[{\"Id\":\"a\"}]}",            // byte-order mark
      R"({"Items":[{"Id":"a"}]} x)",                         // invalid JSON of every kind
      R"({"Items":[{"Id":"a"},]})",
      R"({"Items":[{"Id":"a" "Name":"b"}]})",
      R"({"Items":[{"Id":'a'}]})",
      R"({"Items":[{"Id":"a","IndexNumber":01}]})",
      R"({"Items":[{"Id":"a","IndexNumber":1.}]})",
      R"({"Items":[{"Id":"a","IndexNumber":+1}]})",
      R"({"Items":[{"Id":"a","IndexNumber":.5}]})",
      R"({"Items":[{"Id":"a","IndexNumber":1e}]})",
      R"({"Items":[{"Id":"a","IsFolder":tru}]})",
      R"({"Items":[{"Id":"a","x":NaN}]})",
      "{\"Items\":[{\"Id\":\"a\tb\"}]}",                     // raw control character
      "{\"Items\":[{\"Id\":\"\xC0\xAF\"}]}",                 // overlong form
      "{\"Items\":[{\"Id\":\"\xED\xA0\x80\"}]}",             // encoded surrogate
      "{\"Items\":[{\"Id\":\"\xF4\x90\x80\x80\"}]}",         // above U+10FFFF
      "{\"Items\":[{\"Id\":\"\xE2\x82\"}]}",                 // cut short
      R"({"Items":[{"Id":"a\x"}]})",
      R"({"Items":[{"Id":"a"}])",
      too_deep,
  };
  for (const std::string& text : texts) {
    // Refusal alone is not enough: parse_items_text must then give what the tree gives, which is
    // real items for the valid texts with repeated fields and an empty list for the broken ones.
    EXPECT_FALSE(detail::scan_items_text(text).has_value()) << text;
    expect_same(text, parse_items_text(text));
  }
  // The counterpart of too_deep, so that the depth limit is fixed from both sides.
  auto scanned = detail::scan_items_text(deep);
  ASSERT_TRUE(scanned.has_value());
  expect_same(deep, *scanned);
}

// Random item lists over the fields that are read, with values of every JSON type, then single-
// byte damage to them: whatever the scan accepts must match the parser, item for item.
class RandomDocuments {
 public:
  // Gives a root object with only Items, holding 0 to 5 elements. About one element in eight is a
  // value of some other kind, because lists with non-object entries must be read alike too.
  std::string document() {
    std::string out = "{" + ws() + "\"Items\"" + ws() + ":" + ws() + "[";
    int n = pick(6);
    for (int i = 0; i < n; ++i) {
      if (i) out += ",";
      out += pick(8) == 0 ? value(2) : item();
    }
    return out + "]" + ws() + "}";
  }

  // Makes one edit: a byte removed, inserted or overwritten. The result can still be valid JSON,
  // for example when a space lands between two tokens or a byte is replaced by itself, so callers
  // must not expect a refusal.
  std::string damaged(std::string text) {
    // The remainder below would divide by zero for an empty text.
    if (text.empty()) return text;
    std::size_t at = static_cast<std::size_t>(rng_() % text.size());
    // Mostly bytes that carry structure in JSON or occur in its numbers and literals, plus bytes
    // above 0x7F that upset UTF-8 sequences. The -1 in the index keeps the terminating NUL of the
    // array out of the choice.
    static const char bytes[] = "\"\\{}[],:0-.e tfn\x80\xC3\xFF";
    switch (pick(3)) {
      case 0: text.erase(at, 1); break;
      case 1: text.insert(at, 1, bytes[rng_() % (sizeof bytes - 1)]); break;
      default: text[at] = bytes[rng_() % (sizeof bytes - 1)]; break;
    }
    return text;
  }

 private:
  // Gives 0 to n - 1; n must be above zero.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  // Three times in four there is no whitespace, otherwise exactly one of the four characters that
  // JSON allows between tokens.
  std::string ws() { return pick(4) == 0 ? std::string(" \n\t\r").substr(static_cast<std::size_t>(pick(4)), 1) : ""; }

  // The pieces are JSON source, not decoded text, and each is valid by itself, so any row of 0 to
  // 4 of them makes a valid string. The surrogate pair is one piece for that reason. The 15 in
  // pick must follow the length of the table.
  std::string string_value() {
    static const char* pieces[] = {"a", "Z", "0", " ", "\\\"", "\\\\", "\\/", "\\n", "\\u00e9", "\\ud83c\\udfac",
                                   "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xAC", "\\u0000", ""};
    std::string s = "\"";
    for (int n = pick(5); n > 0; --n) s += pieces[pick(15)];
    return s + "\"";
  }
  // Holds the ends of the 64-bit ranges with their neighbours just outside, a value above the
  // float range, negative zeros and whole numbers written as fractions or exponents. The 17 in
  // pick must follow the length of the table.
  std::string number_value() {
    static const char* numbers[] = {"0", "-0", "7", "-1", "2.0", "1e2", "12.5", "-0.0", "4294967297",
                                    "18446744073709551615", "18446744073709551616", "-9223372036854775808",
                                    "-9223372036854775809", "3.5e38", "1E-3", "0.1", "123456789.123456789"};
    return numbers[pick(17)];
  }
  // At depth 0 only the first five cases can come up, none of which recurses; the other two pass
  // on depth - 1, so nesting always ends.
  std::string value(int depth) {
    switch (depth > 0 ? pick(7) : pick(5)) {
      case 0: return string_value();
      case 1: return number_value();
      case 2: return pick(2) ? "true" : "false";
      case 3: return "null";
      case 4: return pick(2) ? "[]" : "{}";
      case 5: {
        std::string a = "[";
        // n counts down, so n > 1 means that another element follows and a comma is due; the last
        // one gets none.
        for (int n = pick(3); n > 0; --n) a += value(depth - 1) + (n > 1 ? "," : "");
        return a + "]";
      }
      default: {
        std::string o = "{";
        // Keys are drawn independently, so an object may hold the same key twice.
        for (int n = pick(3); n > 0; --n) o += "\"" + key() + "\":" + value(depth - 1) + (n > 1 ? "," : "");
        return o + "}";
      }
    }
  }
  // The last entry decodes to "Id", so an escaped key can repeat the plain one. The 28 in pick
  // must follow the length of the table.
  std::string key() {
    static const char* keys[] = {"Id", "Name", "SortName", "Type", "SeriesName", "AlbumArtist", "Artist", "Genres",
                                 "Genre", "IndexNumber", "ParentIndexNumber", "SeasonName", "ProductionYear",
                                 "Overview", "CommunityRating", "RunTimeTicks", "UserData", "IsFolder", "ImageTags",
                                 "BackdropImageTags", "ParentPrimaryImageItemId", "AlbumId", "SeriesId",
                                 "ParentBackdropItemId", "PlayedPercentage", "Primary", "Other", "I\\u0064"};
    return keys[pick(28)];
  }
  std::string item() {
    // Five times in six a proper id such as "id417"; otherwise a value of any type, so that
    // missing, empty and wrongly typed ids occur as well.
    std::string o = "{\"Id\":" + (pick(6) ? "\"id" + std::to_string(pick(1000)) + "\"" : value(1));
    for (int n = pick(8); n > 0; --n) {
      std::string k = key();
      std::string v = value(2);
      // A random value seldom has the nested field that is read, so half of the time these three
      // keys get the shape in which it does occur.
      if (k == "UserData" && pick(2)) v = "{\"PlayedPercentage\":" + number_value() + "}";
      if (k == "ImageTags" && pick(2)) v = "{\"Primary\":" + value(0) + "}";
      if (k == "Genres" && pick(2)) v = "[" + string_value() + "," + value(0) + "," + string_value() + "]";
      o += "," + ws() + "\"" + k + "\"" + ws() + ":" + ws() + v;
    }
    return o + "}";
  }

  // The fixed seed makes a rerun of the same build draw the same documents.
  std::mt19937 rng_{20240531};
};

TEST(ItemScanner, AgreesWithTheParserOnRandomAndDamagedDocuments) {
  RandomDocuments gen;
  int scanned_count = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text = gen.document();
    // Odd rounds are damaged, so half of the 4000 texts are valid as generated.
    if (i % 2) text = gen.damaged(std::move(text));
    auto scanned = detail::scan_items_text(text);
    if (scanned) {
      ++scanned_count;
      expect_same(text, *scanned);
    } else {
      // A refused text takes the public road, which must still agree with the tree.
      expect_same(text, parse_items_text(text));
    }
    // Later documents would only bury the first failing text in output.
    if (::testing::Test::HasFailure()) break;
  }
  // A scan that refused everything would pass all the comparisons above, so a fair share has to be
  // accepted.
  EXPECT_GT(scanned_count, 1000);
}

}  // namespace
}  // namespace corvella
