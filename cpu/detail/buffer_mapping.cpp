/*
 * Reserves anonymous memory with slack, trims it so the data's last page ends on a chosen
 * boundary, and on request fences it with PROT_NONE pages. unmap_buffer works out the range to
 * release from the BufferMapping alone, so its fields must stay as map_buffer set them.
 */
#include "buffer_mapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

namespace cudacpu {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::uintptr_t round_up(std::uintptr_t v, std::uintptr_t to) { return (v + to - 1) / to * to; }

}  // namespace

std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

bool map_buffer(std::size_t size, bool guard_page, BufferMapping* out) {
  const std::size_t page = page_size();
  // The cap at a quarter of the range keeps the roundings and the sum for reserve from
  // overflowing.
  if (size == 0 || size > std::numeric_limits<std::size_t>::max() / 4) return false;
  const std::size_t data_len = round_up(size, kBufferAlignment);
  const std::size_t span = round_up(data_len, page);
  const std::size_t align = span >= kHugePage ? kHugePage : page;
  const std::size_t guard_len = guard_page ? page : 0;
  // A guard either side, and room to slide the end up to the next boundary
  // of `align`.
  const std::size_t reserve = guard_len + span + guard_len + (align - page);
  void* raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return false;
  const auto begin = reinterpret_cast<std::uintptr_t>(raw);
  // begin is page-aligned, so rounding up moves the end by at most align - page, the slack
  // reserved above.
  const std::uintptr_t end = round_up(begin + guard_len + span, align);
  const std::uintptr_t pages = end - span;
  const std::uintptr_t first = pages - guard_len;  // the guard before, or pages
  if (first > begin) munmap(raw, first - begin);
  if (begin + reserve > end + guard_len) {
    munmap(reinterpret_cast<void*>(end + guard_len), begin + reserve - (end + guard_len));
  }
  if (guard_page && (mprotect(reinterpret_cast<void*>(end), guard_len, PROT_NONE) != 0 ||
                     mprotect(reinterpret_cast<void*>(first), guard_len, PROT_NONE) != 0)) {
    munmap(reinterpret_cast<void*>(first), guard_len + span + guard_len);
    return false;
  }
  if (span >= kHugePage) {
    // Huge pages make populating several times faster and spare the TLB on
    // the strided column reads of a product.
    madvise(reinterpret_cast<void*>(pages), span, MADV_HUGEPAGE);
  }
  // For size 1000 with 4096-byte pages, data_len is 1024 and data is pages + 3072, leaving 24
  // bytes between the requested end and the guard.
  out->data = reinterpret_cast<char*>(end - data_len);
  out->size = size;
  out->pages = reinterpret_cast<char*>(pages);
  out->pages_size = span;
  out->guard = guard_page ? reinterpret_cast<char*>(end) : nullptr;
  out->guard_before = guard_page ? reinterpret_cast<char*>(first) : nullptr;
  return true;
}

void unmap_buffer(const BufferMapping& m) {
  // Both guards exist or neither does, so one pointer settles the length on both sides.
  const std::size_t guard_len = m.guard != nullptr ? page_size() : 0;
  munmap(m.pages - guard_len, guard_len + m.pages_size + guard_len);
}

}  // namespace cudacpu
