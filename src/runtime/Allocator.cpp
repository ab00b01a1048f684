/*
 * Raises glibc malloc's mmap threshold to 4 MiB and its trim threshold to 16 MiB.
 */
#include "runtime/Allocator.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace sowmere::runtime {

void tuneAllocator() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
}

}  // namespace sowmere::runtime
