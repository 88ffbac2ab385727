#include "core/memory.h"

#include <malloc.h>

void memory_keep_freed() {
#if defined(M_TRIM_THRESHOLD) && defined(M_MMAP_THRESHOLD)
    // Room for two map stores stays; the 2 MiB solid bits come from the heap too rather
    // than from a mapping of their own that goes back at every free.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
#endif
}
