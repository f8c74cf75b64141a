#include "jellyfin/media_item.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "core/unicode.hpp"

namespace corvella {

namespace {

// ---- Letters and sort keys ----

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Alphabetic, or a number of any kind (decimal digit, letter number, other number).
bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return is_ascii_alnum(static_cast<unsigned char>(c));
  auto cp = static_cast<UChar32>(c);
  if (u_isUAlphabetic(cp)) return true;
  auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The text from its first alphanumeric character on. ASCII is decided without ICU.
std::string_view skip_leading_non_alphanumeric(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      if (is_ascii_alnum(c)) break;
      ++pos;
      continue;
    }
    std::size_t next = pos;
    if (is_alphanumeric(unicode::next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

// The index letter of a text whose leading non-alphanumeric characters are gone. Code points
// outside ASCII consist of bytes >= 0x80 only, so the first ASCII letter or digit byte is the
// first ASCII letter or digit character.
char letter_of(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= '0' && c <= '9') return '#';
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c);
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  }
  return '#';
}

std::string_view sort_source(const MediaItem& item) {
  return item.sort_name ? *item.sort_name : item.name;
}

// Full lower-case mapping in the root locale, appended to out. The case map is opened once per
// thread: opening one per call would cost more than the sort itself.
bool append_unicode_lower_case(std::string& out, std::string_view text) {
  struct CaseMap {
    UCaseMap* map = nullptr;
    CaseMap() {
      UErrorCode status = U_ZERO_ERROR;
      map = ucasemap_open("", 0, &status);
      if (U_FAILURE(status)) map = nullptr;
    }
    ~CaseMap() {
      if (map) ucasemap_close(map);
    }
  };
  thread_local CaseMap case_map;
  if (!case_map.map) return false;
  const std::size_t start = out.size();
  std::size_t room = text.size() + 8;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(start + room);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = ucasemap_utf8ToLower(case_map.map, out.data() + start, static_cast<int32_t>(room), text.data(),
                                          static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      room = static_cast<std::size_t>(length);
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(start + static_cast<std::size_t>(length));
    return true;
  }
  out.resize(start);
  return false;
}

// Lower case code point by code point. In the root locale a code point's full lower-case mapping
// is its simple one, except for U+0130 (which becomes two code points) and the capital sigma,
// whose form depends on the letters around it: a text holding either, or ill-formed UTF-8, is
// left to ICU's full mapping (false, nothing appended).
bool append_simple_lower_case(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      std::int32_t run = i;
      while (run < n && s[run] < 0x80) ++run;
      const std::size_t at = out.size();
      out.resize(at + static_cast<std::size_t>(run - i));
      for (char* p = out.data() + at; i < run; ++i) {
        auto c = static_cast<char>(s[i]);
        *p++ = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      }
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0 || c == 0x0130 || c == 0x03A3) {
      out.resize(start);
      return false;
    }
    std::uint8_t buf[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(buf, length, u_tolower(c));
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(length));
  }
  return true;
}

// Appends the text in lower case by the full Unicode mapping (root locale).
void append_lower_case(std::string& out, std::string_view text) {
  if (append_simple_lower_case(out, text) || append_unicode_lower_case(out, text)) return;
  out += unicode::to_lower(text);
}

// Puts items[order[i]] at position i, moving each item once (plus one move per cycle).
void permute(std::vector<MediaItem>& items, std::vector<std::uint32_t>& order) {
  for (std::uint32_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    MediaItem held = std::move(items[start]);
    std::uint32_t at = start;
    while (order[at] != start) {
      std::uint32_t from = order[at];
      items[at] = std::move(items[from]);
      order[at] = at;
      at = from;
    }
    items[at] = std::move(held);
    order[at] = at;
  }
}

}  // namespace

namespace detail {

// The keys depend on the text alone, so computing them once orders the list exactly as computing
// them at each comparison would. All keys share one buffer; each entry carries its letter and the
// first fifteen bytes of its key in two numbers, which settle most comparisons. Ties fall back to
// the whole key, then to the position, which keeps the sort stable.
void LetterSorter::add(std::string_view sort_text) {
  std::string_view text = skip_leading_non_alphanumeric(sort_text);
  const std::size_t offset = keys_.size();
  append_lower_case(keys_, text);
  const std::size_t size = keys_.size() - offset;
  // Big-endian, so that comparing the numbers compares the bytes. Zero bytes fill up a short key,
  // which then ties with longer keys that go on with zero bytes, until the whole keys decide.
  Entry e{{static_cast<std::uint64_t>(static_cast<unsigned char>(letter_of(text))) << 56, 0},
          static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size),
          static_cast<std::uint32_t>(entries_.size())};
  for (std::size_t b = 0; b < 15 && b < size; ++b) {
    const std::size_t at = b + 1;  // the letter is byte 0
    e.head[at / 8] |= static_cast<std::uint64_t>(static_cast<unsigned char>(keys_[offset + b])) << (56 - 8 * (at % 8));
  }
  entries_.push_back(e);
}

void LetterSorter::sort(std::vector<MediaItem>& items) {
  const std::string_view keys(keys_);
  std::sort(entries_.begin(), entries_.end(), [keys](const Entry& a, const Entry& b) {
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
    int order = keys.substr(a.offset, a.size).compare(keys.substr(b.offset, b.size));
    return order != 0 ? order < 0 : a.index < b.index;
  });
  std::vector<std::uint32_t> order;
  order.reserve(entries_.size());
  for (const Entry& e : entries_) order.push_back(e.index);
  permute(items, order);
}

}  // namespace detail

namespace {

// ---- URLs ----

std::string join(std::string_view a, std::string_view b, std::string_view c, std::string_view d = {},
                 std::string_view e = {}, std::string_view f = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size() + d.size() + e.size() + f.size());
  out.append(a).append(b).append(c).append(d).append(e).append(f);
  return out;
}

std::string primary_image_url(const MediaItem& item, std::string_view base_url, std::string_view query) {
  std::string_view image_id = item.primary_image_id();
  if (is_web_url(image_id)) return std::string(image_id);
  return join(trim_base_url(base_url), "/Items/", image_id, "/Images/Primary?", query);
}

}  // namespace

char MediaItem::sort_letter() const {
  // Trimming white space first changes nothing: white space at the front is not alphanumeric
  // and is skipped anyway, and white space at the end holds no ASCII letter or digit.
  return letter_of(skip_leading_non_alphanumeric(sort_source(*this)));
}

std::string letter_sort_key(const MediaItem& item) {
  std::string key;
  append_lower_case(key, skip_leading_non_alphanumeric(sort_source(item)));
  return key;
}

void sort_by_letter(std::vector<MediaItem>& items) {
  detail::LetterSorter sorter(items.size());
  for (const MediaItem& item : items) sorter.add(sort_source(item));
  sorter.sort(items);
}

void sort_by_index_number(std::vector<MediaItem>& items) {
  // The number above the former position: ordering the pairs is the stable sort by number.
  std::vector<std::uint64_t> entries;
  entries.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    entries.push_back(static_cast<std::uint64_t>(items[i].index_number.value_or(UINT32_MAX)) << 32 | i);
  }
  std::sort(entries.begin(), entries.end());
  std::vector<std::uint32_t> order;
  order.reserve(entries.size());
  for (std::uint64_t e : entries) order.push_back(static_cast<std::uint32_t>(e));
  permute(items, order);
}

bool MediaItem::opens_as_folder() const {
  return item_type == "Series" || item_type == "Season" || item_type == "PhotoAlbum" ||
         item_type == "MusicAlbum" || item_type == "MusicArtist" || is_folder;
}

std::string_view trim_base_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return base_url;
}

bool is_web_url(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

std::string_view MediaItem::primary_image_id() const {
  if (parent_image_id && is_web_url(*parent_image_id)) return *parent_image_id;
  if (parent_backdrop_id && is_web_url(*parent_backdrop_id)) return *parent_backdrop_id;
  if (has_primary_image) return id;
  if (parent_image_id) return *parent_image_id;
  if (parent_backdrop_id) return *parent_backdrop_id;
  return id;
}

std::string MediaItem::poster_url(std::string_view base_url) const {
  return primary_image_url(*this, base_url, "fillWidth=320&fillHeight=480&quality=85");
}

std::string MediaItem::square_url(std::string_view base_url) const {
  return primary_image_url(*this, base_url, "fillWidth=300&fillHeight=300&quality=85");
}

std::string MediaItem::thumb_url(std::string_view base_url) const {
  return primary_image_url(*this, base_url, "fillWidth=480&fillHeight=270&quality=85");
}

std::string MediaItem::photo_url(std::string_view base_url) const {
  return primary_image_url(*this, base_url, "fillWidth=1280&quality=90");
}

std::string MediaItem::backdrop_url(std::string_view base_url) const {
  std::string_view image_id = primary_image_id();
  if (is_web_url(image_id)) return std::string(image_id);
  std::string_view base = trim_base_url(base_url);
  constexpr std::string_view backdrop = "/Images/Backdrop/0?maxWidth=1920&quality=85";
  if (has_backdrop) return join(base, "/Items/", id, backdrop);
  if (!parent_backdrop_id) return join(base, "/Items/", id, "/Images/Primary?maxWidth=1280&quality=85");
  return join(base, "/Items/", *parent_backdrop_id, backdrop);
}

std::string MediaItem::stream_url(std::string_view base_url, std::string_view token) const {
  std::string_view kind = item_type == "Audio" || item_type == "MusicAlbum" ? "/Audio/" : "/Videos/";
  return join(trim_base_url(base_url), kind, id, kStreamTokenQuery, token);
}

}  // namespace corvella
