// The texts of items: string behaviour, arena lifetimes across copies and threads, and the
// letter sort against a plain reference that recomputes both keys at every comparison.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <random>
#include <thread>
#include <utility>

#include "core/unicode.hpp"
#include "jellyfin/media_item.hpp"

namespace corvella {
namespace {

TEST(ItemText, ReadsLikeAString) {
  // The explicit length keeps the byte after the NUL; from the bare literal the string would stop
  // at "a".
  const std::string with_nul("a\0b", 3);
  const ItemText cases[] = {ItemText(), ItemText(""), ItemText("x"), ItemText(with_nul),
                            ItemText(std::string_view("caf\xC3\xA9")), ItemText(std::string(100, 'o'))};
  for (const ItemText& text : cases) {
    std::string copy = text;  // converts like a string
    EXPECT_EQ(text.size(), copy.size());
    EXPECT_EQ(text, copy);
    // The terminator stands at size(), also for the empty text and the one with a NUL inside.
    EXPECT_EQ(text.c_str()[text.size()], '\0');
    EXPECT_EQ(text.empty(), copy.empty());
    EXPECT_EQ(fmt::format("[{}]", text), "[" + copy + "]");
    EXPECT_EQ(Json(text), Json(copy));
    ItemText assigned;
    assigned = copy;
    EXPECT_EQ(assigned, text);
  }
  EXPECT_EQ(ItemText(with_nul).size(), 3u);
  // Byte order with bytes above 0x7F, as std::string compares.
  EXPECT_LT(ItemText("z"), ItemText("\xC3\xA9"));
  EXPECT_LT(ItemText("ab"), "abc");
  EXPECT_EQ("pre" + ItemText("fix") + "es", "prefixes");
  EXPECT_TRUE(ItemText("http://x").starts_with("http://"));
}

TEST(ItemText, ArenaTextsOutliveTheArenaAndEachOther) {
  std::vector<ItemText> kept;
  {
    ItemTextArena arena;
    for (int i = 0; i < 5000; ++i) {
      ItemText text = arena.make("text " + std::to_string(i));
      // The kept texts are copies, since text itself ends with each turn of the loop.
      if (i % 3 == 0) kept.push_back(text);  // others die before their block is retired
    }
    kept.push_back(arena.make(std::string(200000, 'L')));  // larger than any block
    kept.push_back(arena.make(""));
  }
  // The multiples of 3 from 0 to 4998 are 1667 texts, and the long and the empty one make 1669.
  ASSERT_EQ(kept.size(), 1669u);
  // The last two entries are left to the checks below. Adding 2 to i instead of subtracting from
  // size() avoids unsigned wrap-around.
  for (std::size_t i = 0; i + 2 < kept.size(); ++i) EXPECT_EQ(kept[i], "text " + std::to_string(3 * i));
  EXPECT_EQ(kept[kept.size() - 2], std::string(200000, 'L'));
  EXPECT_TRUE(kept.back().empty());

  // Copies taken and dropped on other threads while the arena goes on making texts.
  ItemTextArena arena;
  std::vector<ItemText> made;
  for (int i = 0; i < 2000; ++i) made.push_back(arena.make("t" + std::to_string(i)));
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    // made is only read from here on, and each thread writes its own element of good, so neither
    // needs a lock.
    threads.emplace_back([&made, &good, t] {
      for (int round = 0; round < 20; ++round) {
        std::vector<ItemText> copies(made.begin(), made.end());
        good[static_cast<std::size_t>(t)] += copies[1999] == "t1999";
      }
    });
  }
  // Runs on the main thread while the others copy; each new text is dropped at once.
  for (int i = 0; i < 2000; ++i) arena.make("more");
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, std::vector<int>(4, 20));
}

TEST(ItemText, ParsedItemsKeepTheirTextsAfterLaterParses) {
  auto first = parse_items_text(std::string(R"({"Items":[{"Id":"one","Name":"First","Genres":["A","B"]}]})"));
  auto second = parse_items_text(std::string(R"({"Items":[{"Id":"two","Name":"Second"}]})"));
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  MediaItem copy = first[0].clone();
  // The originals must be gone before the clone is read, or a clone that leaned on them would go
  // unnoticed.
  first.clear();
  EXPECT_EQ(copy.id, "one");
  EXPECT_EQ(copy.name, "First");
  EXPECT_EQ(copy.genres, "A, B");
  EXPECT_EQ(second[0].name, "Second");
}

// ---- The letter sort against a reference ----

bool reference_alphanumeric(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  auto type = u_charType(cp);
  return u_isUAlphabetic(cp) || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
         type == U_OTHER_NUMBER;
}

// Drops leading code points up to the first alphanumeric one. pos moves only after a code point
// has been rejected, so the one that ends the loop stays in the result; if none qualifies, the
// result is empty.
std::string_view reference_skip(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (reference_alphanumeric(unicode::next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

// A sort_name that is set wins even when it is empty. The view points into the item, which must
// outlive it.
std::string_view reference_source(const MediaItem& item) { return item.sort_name ? *item.sort_name : item.name; }

// The letter as described: trim, skip, then walk the code points.
char reference_letter(const MediaItem& item) {
  std::string_view text = reference_skip(unicode::trim(reference_source(item)));
  // Letters outside ASCII are passed over, not mapped: "Éa" gives A. A digit met before any ASCII
  // letter gives #.
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = unicode::next_code_point(text, pos);
    if (c >= '0' && c <= '9') return '#';
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c);
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  }
  return '#';
}

bool reference_less(const MediaItem& a, const MediaItem& b) {
  char la = reference_letter(a);
  char lb = reference_letter(b);
  // '#' lies before 'A' in ASCII, so that group comes first.
  if (la != lb) return la < lb;
  // The keys are not trimmed as the letter's text is, so trailing spaces count here.
  return unicode::to_lower(reference_skip(reference_source(a))) < unicode::to_lower(reference_skip(reference_source(b)));
}

class RandomNames {
 public:
  std::string name() {
    static const char* pieces[] = {
        "a",       "B",        "z",          "Z",          "0",         "9",        " ",          "  ",
        "-",       "\"",       "the ",       "The ",       "matrix",    "Matrix",   "MATRIX",     "\xC3\x89",
        "\xC3\xA9", "\xC3\x98", "\xC2\xBF",   "\xC2\xA1",   "\xCE\xA3",  "\xCE\xA3 ", "\xCF\x83",   "\xC4\xB0",
        "\xE2\x84\xAA", "\xE4\xB8\x83", "\xF0\x9F\x8E\xAC", "\xE2\x80\x83", "\xC2\xA0", "\xD9\xA1", "\0", "\t"};
    std::string out;
    for (int n = static_cast<int>(rng_() % 6); n > 0; --n) {
      const char* piece = pieces[rng_() % std::size(pieces)];
      // The "\0" piece looks empty as a C string and is turned into one real NUL byte.
      out += *piece ? std::string(piece) : std::string(1, '\0');
    }
    return out;
  }
  bool coin() { return rng_() % 2 == 0; }

 private:
  std::mt19937 rng_{7};
};

TEST(LetterSort, MatchesTheReferenceOnRandomNames) {
  RandomNames gen;
  for (int round = 0; round < 60; ++round) {
    std::vector<MediaItem> items;
    for (int i = 0; i < 120; ++i) {
      MediaItem item;
      // Distinct ids make any swap of items with equal names visible in the final comparison.
      item.id = std::to_string(i);
      item.name = gen.name();
      if (gen.coin()) item.sort_name = gen.name();
      items.push_back(std::move(item));
    }
    for (const MediaItem& item : items) ASSERT_EQ(item.sort_letter(), reference_letter(item)) << item.name;
    std::vector<MediaItem> expected = items;
    // Items with equal keys keep their input order, so sort_by_letter has to be stable as well.
    std::stable_sort(expected.begin(), expected.end(), reference_less);
    sort_by_letter(items);
    ASSERT_EQ(items, expected) << "round " << round;
  }
}

TEST(LetterSort, KeysLowerCaseEveryCodePointAsTheFullMappingDoes) {
  // Every code point after a letter (so that none is skipped), a few hundred per text; then the
  // forms whose lower case depends on their neighbours.
  std::vector<std::string> texts;
  std::string text = "a";
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters of their own and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    unicode::append_utf8(text, c);
    text += 'x';
    // exchange hands over the full text and starts the next with the leading letter again.
    if (text.size() > 2000) {
      texts.push_back(std::exchange(text, "a"));
    }
  }
  texts.push_back(text);
  // Σ becomes ς at the end of a word and σ elsewhere. In the long texts an x always follows it, so
  // only these reach the final form.
  for (const char* special : {"AΣ", "AΣ b", "Σ", "AΣΣ", "İstanbul", "İ",
                              "ẞß", "KΩ", "ǅǄ"}) {
    texts.emplace_back(special);
  }
  int wrong = 0;
  for (const std::string& t : texts) {
    MediaItem item;
    item.name = t;
    // Counted instead of expected one by one, so that a failure does not print texts of some 2000
    // bytes each.
    wrong += letter_sort_key(item) != unicode::to_lower(t);
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace corvella
