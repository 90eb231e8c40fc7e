// A table from name entries to values: open addressing by the entry's
// address (linear probing, deletion by shifting back), in which a value is
// found in place, without a node of its own, and which goes with one release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/model.h"

template <class Value>
class entry_table {
 public:
  // An empty table allocates nothing: most tables of a small model stay empty.
  entry_table() = default;

  Value* find(const name_entry* key) {
    if (count_ == 0) return nullptr;
    slot& found = slots_[slot_of(key)];
    return found.key == key ? &found.value : nullptr;
  }
  const Value* find(const name_entry* key) const {
    if (count_ == 0) return nullptr;
    const slot& found = slots_[slot_of(key)];
    return found.key == key ? &found.value : nullptr;
  }
  bool contains(const name_entry* key) const { return find(key) != nullptr; }

  // The value of key; a new key starts with Value{}.
  Value& operator[](const name_entry* key) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    slot& found = slots_[slot_of(key)];
    if (found.key != key) {
      found = {key, Value{}};
      ++count_;
    }
    return found.value;
  }

  void erase(const name_entry* key) {
    if (count_ == 0) return;
    std::size_t i = slot_of(key);
    if (slots_[i].key != key) return;
    // Slots behind the hole whose home is not between the hole and them move up.
    for (std::size_t j = (i + 1) & mask_; slots_[j].key != nullptr; j = (j + 1) & mask_) {
      const std::size_t home = home_of(slots_[j].key);
      const bool stays = i < j ? (home > i && home <= j) : (home > i || home <= j);
      if (!stays) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = slot{};
    --count_;
  }

  // Empty, and small again after a long list.
  void clear() {
    if (slots_.size() > first_size) slots_.clear();
    if (!slots_.empty()) slots_.assign(first_size, slot{});
    count_ = 0;
  }

 private:
  static constexpr std::size_t first_size = 64;  // a power of two

  struct slot {
    const name_entry* key = nullptr;  // none: the slot is free
    Value value{};
  };

  std::size_t home_of(const name_entry* key) const {
    // Records are 8-byte aligned: the low bits of an address say nothing.
    const auto address = reinterpret_cast<std::uintptr_t>(key) >> 3;
    return static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
  }

  // The slot of key, or the free slot where it would go.
  std::size_t slot_of(const name_entry* key) const {
    std::size_t i = home_of(key);
    while (slots_[i].key != nullptr && slots_[i].key != key) i = (i + 1) & mask_;
    return i;
  }

  void grow() {
    if (slots_.empty()) {
      slots_.assign(first_size, slot{});
      mask_ = first_size - 1;
      return;
    }
    std::vector<slot> old(2 * slots_.size());
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const slot& s : old)
      if (s.key != nullptr) slots_[slot_of(s.key)] = s;
  }

  std::vector<slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};
