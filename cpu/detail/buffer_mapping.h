// The pages behind one device buffer. The buffer ends flush against an
// inaccessible guard page, as close as the runtime's 256-byte alignment of
// its start allows, so that a kernel running off its end faults at once; a
// second guard page lies before the page that holds its start, so that one
// running off the start faults once past the slack between them.
#pragma once

#include "private.h"

#include <cstddef>

namespace cudacpu {

constexpr std::size_t kBufferAlignment = 256;

struct BufferMapping {
  char* data = nullptr;   // what cudaMalloc returns
  std::size_t size = 0;   // what was asked for
  char* pages = nullptr;  // page-aligned start of the pages that hold data
  std::size_t pages_size = 0;
  char* guard = nullptr;  // the guard page after the end, or nullptr without guards
  char* guard_before = nullptr;  // the guard page before pages, or nullptr
};

// Maps a buffer of size bytes (size > 0). Large buffers end on a huge-page
// boundary, so that all of them but their first partial huge page can be
// backed by huge pages. False if the address space is exhausted.
bool map_buffer(std::size_t size, bool guard_page, BufferMapping* out);
void unmap_buffer(const BufferMapping& m);

std::size_t page_size();

}  // namespace cudacpu
