#pragma once
// The texts of a MediaItem: immutable, NUL-terminated, cheap to copy. A text holds a share of a
// reference-counted block; the texts of a parsed item list live in a few large blocks of their
// list (see ItemTextArena), so parsing thousands of items costs a few allocations instead of one
// per text, and copying an item copies no characters.
//
// Reads like a const std::string: compares with any text, converts to std::string_view and to
// std::string, formats with fmt and converts to JSON.
#include <fmt/format.h>

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"

namespace corvella {

class ItemTextArena;

class ItemText {
 public:
  using size_type = std::size_t;
  using const_iterator = std::string_view::const_iterator;
  static constexpr size_type npos = std::string_view::npos;

  ItemText() noexcept = default;
  // Copies the characters into a block of their own. Texts of 4 GiB or more throw
  // std::length_error.
  ItemText(const char* text) : ItemText(std::string_view(text)) {}  // NOLINT: implicit, like a string
  explicit ItemText(std::string_view text);
  explicit ItemText(const std::string& text) : ItemText(std::string_view(text)) {}

  ItemText(const ItemText& other) noexcept : data_(other.data_), size_(other.size_), offset_(other.offset_) {
    retain();
  }
  ItemText(ItemText&& other) noexcept : data_(other.data_), size_(other.size_), offset_(other.offset_) {
    other.data_ = "";
    other.size_ = 0;
    other.offset_ = 0;
  }
  ItemText& operator=(const ItemText& other) noexcept {
    ItemText copy(other);
    swap(copy);
    return *this;
  }
  ItemText& operator=(ItemText&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, "");
      size_ = std::exchange(other.size_, 0);
      offset_ = std::exchange(other.offset_, 0);
    }
    return *this;
  }
  ItemText& operator=(std::string_view text) { return *this = ItemText(text); }
  ItemText& operator=(const std::string& text) { return *this = ItemText(text); }
  ItemText& operator=(const char* text) { return *this = ItemText(text); }
  ~ItemText() { release(); }

  void swap(ItemText& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(offset_, other.offset_);
  }

  const char* data() const noexcept { return data_; }
  const char* c_str() const noexcept { return data_; }
  size_type size() const noexcept { return size_; }
  size_type length() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const_iterator begin() const noexcept { return view().begin(); }
  const_iterator end() const noexcept { return view().end(); }
  char operator[](size_type i) const noexcept { return data_[i]; }
  char front() const noexcept { return data_[0]; }
  char back() const noexcept { return data_[size_ - 1]; }

  std::string_view view() const noexcept { return {data_, size_}; }
  std::string str() const { return std::string(data_, size_); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit, like a string
  operator std::string() const { return str(); }                  // NOLINT: implicit, like a string

  bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const noexcept { return view().ends_with(suffix); }
  size_type find(std::string_view needle, size_type pos = 0) const noexcept { return view().find(needle, pos); }
  size_type find(char c, size_type pos = 0) const noexcept { return view().find(c, pos); }
  std::string_view substr(size_type pos, size_type count = npos) const { return view().substr(pos, count); }
  int compare(std::string_view other) const noexcept { return view().compare(other); }

  // Byte-wise, as std::string compares. The overloads for C strings keep a literal from being
  // made into a text first.
  friend bool operator==(const ItemText& a, const ItemText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const ItemText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const ItemText& a, const char* b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const ItemText& a, const ItemText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const ItemText& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend std::strong_ordering operator<=>(const ItemText& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }

  friend std::string operator+(const ItemText& a, const ItemText& b) { return concat(a, b); }
  friend std::string operator+(const ItemText& a, std::string_view b) { return concat(a, b); }
  friend std::string operator+(std::string_view a, const ItemText& b) { return concat(a, b); }
  friend std::string operator+(const ItemText& a, const char* b) { return concat(a, b); }
  friend std::string operator+(const char* a, const ItemText& b) { return concat(a, b); }

 private:
  friend class ItemTextArena;

  struct Block {
    std::atomic<std::size_t> references;
  };

  ItemText(const char* data, std::uint32_t size, std::uint32_t offset) noexcept
      : data_(data), size_(size), offset_(offset) {}

  Block* block() const noexcept {
    return offset_ ? reinterpret_cast<Block*>(const_cast<char*>(data_ - offset_)) : nullptr;
  }
  void retain() const noexcept {
    if (Block* b = block()) b->references.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept;
  static std::string concat(std::string_view a, std::string_view b);
  static void check_size(std::size_t size);

  // Sixteen bytes: items hold eleven texts and are moved about when lists are sorted.
  const char* data_ = "";
  std::uint32_t size_ = 0;
  std::uint32_t offset_ = 0;  // from the start of the text's block to data_; 0 without a block
};

std::ostream& operator<<(std::ostream& out, const ItemText& text);
void to_json(Json& json, const ItemText& text);

// Hands out texts from large blocks shared by the texts made here. Meant for one thread building
// one list: the texts it makes may be copied to any thread once made.
class ItemTextArena {
 public:
  ItemTextArena() = default;
  ItemTextArena(const ItemTextArena&) = delete;
  ItemTextArena& operator=(const ItemTextArena&) = delete;
  ~ItemTextArena() { retire(); }

  ItemText make(std::string_view text) {
    char* out = reserve(text.size());
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    return commit(text.size());
  }
  // Room for a text of up to `size` bytes, written by the caller and then committed with its
  // actual size. Nothing else may be made in between.
  char* reserve(std::size_t size);
  ItemText commit(std::size_t size);

 private:
  void retire() noexcept;

  ItemText::Block* block_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t handed_out_ = 0;  // texts made from the current block
  std::size_t block_size_ = 0;  // of the current block, texts larger than it aside
};

}  // namespace corvella

template <>
struct fmt::formatter<corvella::ItemText> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const corvella::ItemText& text, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(text.view(), ctx);
  }
};
