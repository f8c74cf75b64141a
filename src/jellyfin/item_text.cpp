#include "jellyfin/item_text.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>

namespace corvella {

static_assert(sizeof(ItemText) == 16, "items are moved about when sorted: keep their texts small");

namespace {

// Blocks double from the first size to the largest, so that a single item takes little room and
// a long list few blocks; a text larger than that gets a block of its own size.
constexpr std::size_t kFirstArenaBlock = 1u << 10;
constexpr std::size_t kLargestArenaBlock = 64u << 10;

// An arena keeps this many references on its current block, which texts handed out and then
// released before the block is retired can never use up. Retiring turns the count into the
// number of texts still alive.
constexpr std::size_t kArenaHold = std::size_t{1} << (std::numeric_limits<std::size_t>::digits - 2);

}  // namespace

ItemText::ItemText(std::string_view text) {
  if (text.empty()) return;
  check_size(text.size());
  void* raw = ::operator new(sizeof(Block) + text.size() + 1);
  auto* block = new (raw) Block{{1}};
  char* chars = reinterpret_cast<char*>(block + 1);
  std::memcpy(chars, text.data(), text.size());
  chars[text.size()] = '\0';
  data_ = chars;
  size_ = static_cast<std::uint32_t>(text.size());
  offset_ = sizeof(Block);
}

void ItemText::release() noexcept {
  Block* b = block();
  if (b && b->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    b->~Block();
    ::operator delete(b);
  }
  offset_ = 0;
}

void ItemText::check_size(std::size_t size) {
  if (size >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("text of 4 GiB or more");
}

std::string ItemText::concat(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size() + b.size());
  out.append(a).append(b);
  return out;
}

std::ostream& operator<<(std::ostream& out, const ItemText& text) { return out << text.view(); }

void to_json(Json& json, const ItemText& text) { json = text.str(); }

char* ItemTextArena::reserve(std::size_t size) {
  ItemText::check_size(size);
  const std::size_t need = size + 1;  // the NUL after the text
  if (block_ && static_cast<std::size_t>(end_ - next_) >= need) return next_;
  retire();
  block_size_ = block_size_ == 0 ? kFirstArenaBlock : std::min(2 * block_size_, kLargestArenaBlock);
  const std::size_t capacity = std::max(block_size_, need);
  void* raw = ::operator new(sizeof(ItemText::Block) + capacity);
  block_ = new (raw) ItemText::Block{{kArenaHold}};
  next_ = reinterpret_cast<char*>(block_ + 1);
  end_ = next_ + capacity;
  handed_out_ = 0;
  return next_;
}

ItemText ItemTextArena::commit(std::size_t size) {
  if (size == 0) return ItemText();
  next_[size] = '\0';
  const auto offset = static_cast<std::uint32_t>(next_ - reinterpret_cast<char*>(block_));
  ItemText text(next_, static_cast<std::uint32_t>(size), offset);
  next_ += size + 1;
  ++handed_out_;
  return text;
}

void ItemTextArena::retire() noexcept {
  if (!block_) return;
  const std::size_t unused = kArenaHold - handed_out_;
  if (block_->references.fetch_sub(unused, std::memory_order_acq_rel) == unused) {
    block_->~Block();
    ::operator delete(block_);
  }
  block_ = nullptr;
  next_ = end_ = nullptr;
  handed_out_ = 0;
}

}  // namespace corvella
