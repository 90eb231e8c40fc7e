// The model of a run and its arena.
#include "model/model.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

std::atomic<uint64_t> tmp_proc_counter{0};

namespace {


// Blocks start small, so that a small model costs little, and double up to a
// limit, so that a large model needs few of them. The larger ones are mapped
// with their pages in place: one system call instead of a page fault for
// every 4 KB. The largest are one huge page each where the system offers
// them (transparent huge pages on request): a large model then costs a page
// of the system per 2 MB instead of per 4 KB.
constexpr std::size_t first_block_size = 64 * 1024;
constexpr std::size_t huge_page_size = 2 * 1024 * 1024;
constexpr std::size_t largest_block_size = huge_page_size;
constexpr std::size_t mapped_block_size = 256 * 1024;
constexpr std::size_t alignment = arena_alignment;

std::size_t round_up(std::size_t n) { return (n + alignment - 1) & ~(alignment - 1); }

// One huge page of zeroed memory, aligned to its size; its pages are in place
// when the system can put them there.
void* map_huge_page() {
  void* memory =
      mmap(nullptr, 2 * huge_page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  auto* start = static_cast<char*>(memory);
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  const std::size_t skip = (huge_page_size - address % huge_page_size) % huge_page_size;
  if (skip != 0) munmap(start, skip);
  munmap(start + skip + huge_page_size, huge_page_size - skip);
  // Both are requests: without huge pages or without prefaulting, the
  // memory is the same, only slower to come by.
  madvise(start + skip, huge_page_size, MADV_HUGEPAGE);
  madvise(start + skip, huge_page_size, MADV_POPULATE_WRITE);
  return start + skip;
}

// total bytes of memory; mapped memory comes zeroed.
void* block_memory(std::size_t total) {
  if (total == huge_page_size) return map_huge_page();
  if (total >= mapped_block_size) {
    void* memory =
        mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
  }
  return std::malloc(total);
}

void release_memory(void* memory, std::size_t total) {
  if (total >= mapped_block_size)
    munmap(memory, total);
  else
    std::free(memory);
}

// A heap block is cleared a few pages ahead of its use, not all at once: a
// small model then clears only the memory it takes.
constexpr std::size_t zeroing_step = 4096;

}  // namespace

// The arena is a chain of blocks; records are carved from the newest block,
// and an allocation larger than a block gets a block of its own.
struct arena::block {
  block* previous;
  std::size_t size;    // usable bytes behind the header
  std::size_t zeroed;  // bytes from the start of the data known to be zero

  char* data() { return reinterpret_cast<char*>(this) + round_up(sizeof(block)); }
};

// A block whose header and data take total bytes, linked in front.
arena::block* arena::add_block(std::size_t total) {
  void* memory = block_memory(total);
  if (memory == nullptr) throw std::bad_alloc();
  auto* b = static_cast<block*>(memory);
  b->size = total - round_up(sizeof(block));
  b->zeroed = total >= mapped_block_size ? b->size : 0;
  b->previous = newest_;
  return b;
}

// Zeroes the newest block's data a step beyond the cursor.
void arena::zero_ahead(block* b) {
  const std::size_t used = static_cast<std::size_t>(cursor_ - b->data());
  if (used > b->zeroed) {
    const std::size_t end = std::min(b->size, (used + zeroing_step - 1) & ~(zeroing_step - 1));
    std::memset(b->data() + b->zeroed, 0, end - b->zeroed);
    b->zeroed = end;
  }
  zeroed_end_ = b->data() + b->zeroed;
}

void* arena::allocate_slowly(std::size_t size) {
  if (size == 0) size = alignment;
  if (next_block_size_ == 0) next_block_size_ = first_block_size;
  block* current = newest_;
  if (current != nullptr && size <= current->size - static_cast<std::size_t>(cursor_ - current->data())) {
    // The block has the room, only not yet zeroed.
    char* piece = cursor_;
    cursor_ += size;
    zero_ahead(current);
    return piece;
  }
  if (size > next_block_size_ / 4) {
    // A large piece gets its own block, linked behind the current one so
    // that the current block keeps serving small records.
    block* own = add_block(round_up(sizeof(block)) + size);
    if (own->zeroed < size) std::memset(own->data(), 0, size);
    if (current != nullptr) {
      own->previous = current->previous;
      current->previous = own;
    } else {
      newest_ = own;
      cursor_ = zeroed_end_ = own->data() + own->size;  // full: the next piece takes a new block
    }
    return own->data();
  }
  block* fresh = add_block(next_block_size_);
  next_block_size_ = std::min(2 * next_block_size_, largest_block_size);
  newest_ = fresh;
  cursor_ = fresh->data();
  char* piece = cursor_;
  cursor_ += size;
  zero_ahead(fresh);
  return piece;
}

void arena::release() {
  while (newest_ != nullptr) {
    block* previous = newest_->previous;
    release_memory(newest_, round_up(sizeof(block)) + newest_->size);
    newest_ = previous;
  }
  cursor_ = zeroed_end_ = nullptr;
  next_block_size_ = 0;
}

process_model::process_model(diagnostics& messages, name_lookup lookup) : messages(messages), lookup(lookup) {}

process_model::~process_model() = default;

char* process_model::copy_text(std::string_view text) {
  auto* copy = static_cast<char*>(memory.allocate(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}
