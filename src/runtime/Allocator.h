// The C library allocator's tuning for page-sized buffers, set once at start-up by each program.
#pragma once

namespace sowmere::runtime {

// Every fetched page passes through a few buffers of hundreds of KB (the body, its GBK form).
// The C library's allocator would map each of these fresh from the system and give it back when
// freed, so that every page paid a page fault for each 4 KB it wrote, which cost more than all
// the program's own work on the page. Buffers below 4 MiB therefore come from the heap, and up
// to 16 MiB of freed heap is kept for the next page; a bigger body (up to the 64 MiB cap) is
// still mapped and returned on its own. Called once at start-up, before the first page; does
// nothing outside the GNU C library.
void tuneAllocator();

}  // namespace sowmere::runtime
