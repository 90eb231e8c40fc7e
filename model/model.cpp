// The model's globals, the run's arena and the "Line %d(No. %d) : " messages.
#include "model/model.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

agent_def* agent_table = nullptr;
agent_def* agent_table_tail = nullptr;
model_flaws flaws{};
name_ref* free_channels = nullptr;
name_ref* init_channels = nullptr;
int32_t tmp_proc_counter = 0;

namespace {

// The arena is a chain of blocks; records are carved from the newest block,
// and an allocation larger than a block gets a block of its own.
struct arena_block {
  arena_block* previous;
  std::size_t size;    // usable bytes behind the header
  std::size_t used;
  std::size_t zeroed;  // bytes from the start of the data known to be zero
};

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

arena_block* newest_block = nullptr;
std::size_t next_block_size = first_block_size;
uint64_t generation = 0;

std::size_t round_up(std::size_t n) { return (n + alignment - 1) & ~(alignment - 1); }

char* block_data(arena_block* block) {
  return reinterpret_cast<char*>(block) + round_up(sizeof(arena_block));
}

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

// A block whose header and data take total bytes.
arena_block* add_block(std::size_t total) {
  void* memory = block_memory(total);
  if (memory == nullptr) throw std::bad_alloc();
  auto* block = static_cast<arena_block*>(memory);
  block->size = total - round_up(sizeof(arena_block));
  block->used = 0;
  block->zeroed = total >= mapped_block_size ? block->size : 0;
  block->previous = newest_block;
  newest_block = block;
  return block;
}

// Zeroes the block's data up to its used bytes. A heap block is cleared a
// few pages ahead of its use, not all at once: a small model then clears
// only the memory it takes.
constexpr std::size_t zeroing_step = 4096;

void zero_used(arena_block* block) {
  if (block->used <= block->zeroed) return;
  std::size_t end = std::min(block->size, (block->used + zeroing_step - 1) & ~(zeroing_step - 1));
  std::memset(block_data(block) + block->zeroed, 0, end - block->zeroed);
  block->zeroed = end;
}

}  // namespace

void* arena_allocate(std::size_t size) {
  size = round_up(size == 0 ? 1 : size);
  arena_block* block = newest_block;
  if (block == nullptr || block->size - block->used < size) {
    if (size > next_block_size / 4) {
      // A large piece gets its own block, linked behind the current one so
      // that the current block keeps serving small records.
      arena_block* own = add_block(round_up(sizeof(arena_block)) + size);
      if (block != nullptr) {
        newest_block = block;
        own->previous = block->previous;
        block->previous = own;
      }
      own->used = size;
      zero_used(own);
      return block_data(own);
    }
    block = add_block(next_block_size);
    next_block_size = std::min(2 * next_block_size, largest_block_size);
  }
  char* piece = block_data(block) + block->used;
  block->used += size;
  zero_used(block);
  return piece;
}

char* new_text(std::string_view text) {
  auto* copy = static_cast<char*>(arena_allocate(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

uint64_t arena_generation() { return generation; }

void free_model() {
  ++generation;
  next_block_size = first_block_size;
  while (newest_block != nullptr) {
    arena_block* previous = newest_block->previous;
    release_memory(newest_block, round_up(sizeof(arena_block)) + newest_block->size);
    newest_block = previous;
  }
}

void report_at(int line, int column, const char* format, ...) {
  std::printf("Line %d(No. %d) : ", line, column);
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
}
