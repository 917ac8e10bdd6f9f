#include "daemon/memory.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pelloro {

void tune_allocator() {
#if defined(__GLIBC__)
  // A fixed threshold: every large block (a reply body beyond its first few pieces) is mapped
  // on its own and unmapped when freed. Left to itself, glibc raises the threshold to the
  // largest block freed so far (up to 32 MiB), and later bodies of that size stay in the
  // heap once freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace pelloro
