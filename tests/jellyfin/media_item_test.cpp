// Item parsing, index letters and the two list orders.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "jellyfin/media_item.hpp"

namespace corvella {
namespace {

// Feeds JSON text through the item parser and compares the resulting MediaItem fields, then builds
// items by hand to test index letters, the two sort orders and the folder test. The parsing tests
// share parse_one, which wraps one element in an Items answer. The sorting tests build their input
// with named or a local lambda, sort the vector in place and compare the ids through names_of.
// Most rules sit in tables whose input text is printed on failure, so a broken row can be found
// without a debugger.
Json items_of(const char* text) { return Json::parse(text); }

// The size check is an EXPECT, because an ASSERT cannot be used in a function that returns a
// value. When parsing drops the element, a default item is returned, so the caller's own checks
// still run and a table goes on to its next row.
MediaItem parse_one(const std::string& element) {
  auto items = parse_items(Json::parse(R"({"Items":[)" + element + "]}"));
  EXPECT_EQ(items.size(), 1u) << element;
  return items.empty() ? MediaItem{} : items.front();
}

TEST(ParseItems, OnlyAnIdGivesEveryFallback) {
  MediaItem item = parse_one(R"({"Id":"a1"})");
  // Comparing with a whole default item also covers the fields not set here: an optional that came
  // back filled, or a flag that came back true, would break the equality.
  MediaItem expected;
  expected.id = "a1";
  expected.name = "Onbekend";
  expected.item_type = "Video";
  EXPECT_EQ(item, expected);
}

TEST(ParseItems, ReadsEveryField) {
  MediaItem item = parse_one(R"({
    "Id":"e1","Name":"Pilot","SortName":"pilot","Type":"Episode","SeriesName":"Show",
    "AlbumArtist":"AA","Artist":"A","Genres":["Drama","Crime"],"Genre":"X",
    "IndexNumber":3,"ParentIndexNumber":1,"SeasonName":"Seizoen 1","ProductionYear":2008,
    "Overview":"o","CommunityRating":8.5,"RunTimeTicks":34560000000,
    "UserData":{"PlayedPercentage":12.5},"IsFolder":false,"ImageTags":{"Primary":"t"},
    "BackdropImageTags":["b"],"ParentPrimaryImageItemId":"pp","AlbumId":"al","SeriesId":"s",
    "ParentBackdropItemId":"pb"})");
  EXPECT_EQ(item.name, "Pilot");
  EXPECT_EQ(item.sort_name, "pilot");
  EXPECT_EQ(item.item_type, "Episode");
  EXPECT_EQ(item.series_name, "Show");
  // AlbumArtist wins although Artist holds "A". In the same way the Genres array, joined with a
  // comma and a space, wins over the single Genre "X".
  EXPECT_EQ(item.artist, "AA");
  EXPECT_EQ(item.genres, "Drama, Crime");
  EXPECT_EQ(item.index_number, 3u);
  EXPECT_EQ(item.parent_index_number, 1u);
  EXPECT_EQ(item.season_name, "Seizoen 1");
  EXPECT_EQ(item.production_year, 2008u);
  EXPECT_EQ(item.overview, "o");
  // 8.5 and 12.5 are exact in binary, so comparing floats with == needs no tolerance here.
  EXPECT_EQ(item.community_rating, 8.5f);
  // 34560000000 is more than 32 bits can hold, so this fails if the ticks ever pass through a
  // 32-bit integer.
  EXPECT_EQ(item.run_time_ticks, 34560000000u);
  EXPECT_EQ(item.played_percentage, 12.5f);
  EXPECT_FALSE(item.is_folder);
  EXPECT_TRUE(item.has_primary_image);
  EXPECT_TRUE(item.has_backdrop);
  // The element also has AlbumId "al" and SeriesId "s". Both are only fallbacks, so the explicit
  // parent ids must win for the image and the backdrop.
  EXPECT_EQ(item.parent_image_id, "pp");
  EXPECT_EQ(item.parent_backdrop_id, "pb");
}

TEST(ParseItems, LeavesOutElementsWithoutUsableId) {
  // Only an object whose Id is a non-empty string survives. The six others, among them a number, a
  // bare string, a null and a numeric Id, are dropped one by one without failing the list or
  // throwing.
  auto items = parse_items(items_of(R"({"Items":[{"Id":""},{"Name":"x"},1,"Id",{"Id":7},null,{"Id":"ok"}]})"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, "ok");
  EXPECT_FALSE(parse_item(Json(5)).has_value());
  EXPECT_EQ(parse_item(Json::parse(R"({"Id":"z"})"))->id, "z");
}

TEST(ParseItems, AnswersWithoutAnItemsArrayGiveNothing) {
  // A wrong shape counts as an empty answer, not an error. The key is matched by case, so "items"
  // gives nothing, and a bare array is not taken as the list even though its element would be
  // valid.
  for (const char* text : {R"({})", R"({"Items":null})", R"({"Items":{"Id":"a"}})", R"([{"Id":"a"}])", "7",
                           R"({"items":[{"Id":"a"}]})"}) {
    EXPECT_TRUE(parse_items(items_of(text)).empty()) << text;
  }
}

struct FieldCase {
  const char* element;
  // Each check is a predicate over the parsed item, so one row can test several fields at once, as
  // the SeriesId row does for both parent ids.
  std::function<bool(const MediaItem&)> check;
};

// For text, a present empty string is kept, while null or another type counts as absent: Name ""
// stays empty, but Name null or 5 becomes "Onbekend". Fallbacks follow the same typing, so a
// numeric ParentPrimaryImageItemId gives way to AlbumId. An empty Genres array falls back to
// Genre, and elements that are not strings are skipped. Flags need a real true; 1 and "true" leave
// the folder flag off.
TEST(ParseItems, TypingRules) {
  // Integer fields take only non-negative integer literals: 2.0 and 1e2 count as floating point
  // and are refused, while -0 is 0. ProductionYear keeps the low 32 bits, so 4294967297, which is
  // 2^32 + 1, gives 1. RunTimeTicks accepts 2^64 - 1, but one more no longer fits an integer and
  // leaves the field empty. Ratings accept whole numbers too and narrow to float, so 1e300 becomes
  // infinity instead of being dropped.
  const FieldCase cases[] = {
      {R"({"Id":"a","Name":""})", [](auto& i) { return i.name.empty(); }},
      {R"({"Id":"a","Name":null})", [](auto& i) { return i.name == "Onbekend"; }},
      {R"({"Id":"a","Name":5,"Type":""})", [](auto& i) { return i.name == "Onbekend" && i.item_type.empty(); }},
      {R"({"Id":"a","SortName":""})", [](auto& i) { return i.sort_name == ""; }},
      {R"({"Id":"a","Genres":["A",3,"B"]})", [](auto& i) { return i.genres == "A, B"; }},
      {R"({"Id":"a","Genres":[],"Genre":"G"})", [](auto& i) { return i.genres == "G"; }},
      {R"({"Id":"a","Genres":[1,2]})", [](auto& i) { return !i.genres; }},
      {R"({"Id":"a","Genres":"Drama"})", [](auto& i) { return !i.genres; }},
      {R"({"Id":"a","AlbumArtist":null,"Artist":"B"})", [](auto& i) { return i.artist == "B"; }},
      {R"({"Id":"a","ParentPrimaryImageItemId":4,"AlbumId":"al"})", [](auto& i) { return i.parent_image_id == "al"; }},
      {R"({"Id":"a","SeriesId":"s"})",
       [](auto& i) { return i.parent_image_id == "s" && i.parent_backdrop_id == "s"; }},
      {R"({"Id":"a","IndexNumber":-1})", [](auto& i) { return !i.index_number; }},
      {R"({"Id":"a","IndexNumber":2.0})", [](auto& i) { return !i.index_number; }},
      {R"({"Id":"a","IndexNumber":1e2})", [](auto& i) { return !i.index_number; }},
      {R"({"Id":"a","IndexNumber":"2"})", [](auto& i) { return !i.index_number; }},
      {R"({"Id":"a","IndexNumber":-0})", [](auto& i) { return i.index_number == 0u; }},
      {R"({"Id":"a","ProductionYear":4294967297})", [](auto& i) { return i.production_year == 1u; }},
      {R"({"Id":"a","RunTimeTicks":18446744073709551615})",
       [](auto& i) { return i.run_time_ticks == 18446744073709551615u; }},
      {R"({"Id":"a","RunTimeTicks":18446744073709551616})", [](auto& i) { return !i.run_time_ticks; }},
      {R"({"Id":"a","RunTimeTicks":-5})", [](auto& i) { return !i.run_time_ticks; }},
      {R"({"Id":"a","CommunityRating":7})", [](auto& i) { return i.community_rating == 7.0f; }},
      {R"({"Id":"a","CommunityRating":0.1})", [](auto& i) { return i.community_rating == 0.1f; }},
      {R"({"Id":"a","CommunityRating":1e300})",
       [](auto& i) { return i.community_rating && std::isinf(*i.community_rating); }},
      {R"({"Id":"a","CommunityRating":-3.4028235e38})", [](auto& i) { return i.community_rating == -FLT_MAX; }},
      {R"({"Id":"a","CommunityRating":"7"})", [](auto& i) { return !i.community_rating; }},
      {R"({"Id":"a","PlayedPercentage":50})", [](auto& i) { return !i.played_percentage; }},
      {R"({"Id":"a","UserData":{"PlayedPercentage":null}})", [](auto& i) { return !i.played_percentage; }},
      {R"({"Id":"a","IsFolder":"true"})", [](auto& i) { return !i.is_folder; }},
      {R"({"Id":"a","IsFolder":1})", [](auto& i) { return !i.is_folder; }},
      {R"({"Id":"a","IsFolder":true})", [](auto& i) { return i.is_folder; }},
      {R"({"Id":"a","BackdropImageTags":[]})", [](auto& i) { return !i.has_backdrop; }},
      {R"({"Id":"a","BackdropImageTags":[null]})", [](auto& i) { return i.has_backdrop; }},
      {R"({"Id":"a","ImageTags":{"Primary":5}})", [](auto& i) { return !i.has_primary_image; }},
      {R"({"Id":"a","ImageTags":{"Primary":""}})", [](auto& i) { return i.has_primary_image; }},
      {R"({"Id":"a","ImageTags":["Primary"]})", [](auto& i) { return !i.has_primary_image; }},
      {R"({"Id":"a","Name":"  Ünïcode  "})", [](auto& i) { return i.name == "  Ünïcode  "; }},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.check(parse_one(c.element))) << c.element;
}

MediaItem named(std::string name, std::optional<std::string> sort_name = std::nullopt) {
  MediaItem item;
  // The id is built first because the next line moves the name away. Sorted lists are later
  // compared by these "-id" strings.
  item.id = name + "-id";
  item.name = std::move(name);
  item.sort_name = std::move(sort_name);
  return item;
}

// The first ASCII letter or digit decides. A letter is returned in upper case, while a digit, or
// finding neither, gives '#'. Spaces, punctuation, emoji and non-ASCII letters or digits are
// passed over. A sort name replaces the name even when it is empty, which is why "Zorro" with an
// empty sort name lands under '#'.
TEST(SortLetter, Table) {
  struct Case {
    std::string name;
    std::optional<std::string> sort_name;
    char letter;
  };
  const Case cases[] = {
      {"  alpha", std::nullopt, 'A'},
      {"\u00a1Hola!", std::nullopt, 'H'},
      {"\u00c9mile Zola", std::nullopt, 'M'},  // É is passed over, the next ASCII letter decides
      {"42 Grand", std::nullopt, '#'},
      {"\u4e03\u4eba\u306e\u4f8d", std::nullopt, '#'},
      {"", std::nullopt, '#'},
      {"Zorro", std::string(""), '#'},
      {"The Matrix", std::string("Matrix"), 'M'},
      {"\U0001F3AC  Film", std::nullopt, 'F'},
      {"...", std::nullopt, '#'},
      {"\u00c9t\u00e9 9", std::nullopt, 'T'},
      {"\u2003\u00a0zebra", std::nullopt, 'Z'},
      {"\u0661\u0662 x", std::nullopt, 'X'},  // Arabic-Indic digits are numeric but not ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(named(c.name, c.sort_name).sort_letter(), c.letter) << c.name;
}

// Collects ids, not display names, so an item ordered by its sort name can still be told apart
// from one whose name is the same text.
std::vector<std::string> names_of(const std::vector<MediaItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

TEST(LetterSort, DigitsFirstThenLettersCaseTiesKeepOrder) {
  // "Alpha" and "alpha" have the same letter and the same lower-case key, so only a stable sort
  // keeps them in input order. "42" has the letter '#', which comes before A.
  std::vector<MediaItem> items = {named("beta"), named("Alpha"), named("42"), named("alpha")};
  sort_by_letter(items);
  EXPECT_EQ(names_of(items), (std::vector<std::string>{"42-id", "Alpha-id", "alpha-id", "beta-id"}));
}

TEST(LetterSort, SortNamesTrailingSpaceAndUnicodeLowerCase) {
  // Items are ordered by letter first and by lower-case key within it. The trailing space stays in
  // the key: "matrix " is first in the input of the two, yet sorts after "matrix". U+0130 must
  // lower to something starting with i to come before "matrixx"; left unchanged, its bytes would
  // sort after x.
  std::vector<MediaItem> items = {named("matrix "),      named("The Matrix", "Matrix"), named("Mad Max"),
                                  named("matrix"),       named("\u00bfMatrixx?"),      named("MATRIX\u0130"),
                                  named("\u00c9clair"),  named("eclair")};
  sort_by_letter(items);
  // "Éclair" files under C: its É is passed over by the letter, not by the key.
  EXPECT_EQ(names_of(items), (std::vector<std::string>{"\u00c9clair-id", "eclair-id", "Mad Max-id",
                                                       "The Matrix-id", "matrix-id", "matrix -id",
                                                       "MATRIX\u0130-id", "\u00bfMatrixx?-id"}));
  // Leading spaces and punctuation are cut from the key, but a non-ASCII letter is kept and
  // lowered. The next check shows the key using the sort name instead of the name.
  EXPECT_EQ(letter_sort_key(named("\u00bfMATRIX \u00c9")), "matrix \u00e9");
  EXPECT_EQ(letter_sort_key(named(" x", std::string("  \u00a1Ab"))), "ab");
}

TEST(IndexNumberSort, AbsentLastStable) {
  auto numbered = [](std::string id, std::optional<std::uint32_t> n) {
    MediaItem item;
    item.id = std::move(id);
    item.index_number = n;
    return item;
  };
  // "none" precedes "max" in both input and result, so an absent number ranks no higher than
  // UINT32_MAX, and the tie is settled by input order. "one-a" and "one-b" check the same
  // stability for ordinary numbers.
  std::vector<MediaItem> items = {numbered("three", 3), numbered("none", std::nullopt), numbered("one-a", 1),
                                  numbered("one-b", 1), numbered("max", UINT32_MAX), numbered("zero", 0)};
  sort_by_index_number(items);
  EXPECT_EQ(names_of(items), (std::vector<std::string>{"zero", "one-a", "one-b", "three", "none", "max"}));
}

TEST(FolderTest, TypesAndFlag) {
  for (const char* type : {"Series", "Season", "PhotoAlbum", "MusicAlbum", "MusicArtist"}) {
    MediaItem item;
    item.item_type = type;
    EXPECT_TRUE(item.opens_as_folder()) << type;
  }
  // Type names are matched by exact case, and the type "Folder" alone does not count. Setting
  // is_folder on the same item then turns the answer around, so the flag works for whatever type
  // the server sends.
  for (const char* type : {"series", "Movie", "Audio", "Folder", ""}) {
    MediaItem item;
    item.item_type = type;
    EXPECT_FALSE(item.opens_as_folder()) << type;
    item.is_folder = true;
    EXPECT_TRUE(item.opens_as_folder()) << type;
  }
}

}  // namespace
}  // namespace corvella
