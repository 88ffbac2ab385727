// Process-wide allocator settings, set once at start-up by the programs.
#pragma once

// Keeps freed memory in the process for the allocations that follow instead of handing it
// back to the system at once. A map change frees a whole map store (some 6 MiB, mostly in
// 260,000 small colour lists) and allocates the next one; memory handed back is faulted in
// again page by page, which on a virtual machine costs about as much as decoding the map.
void memory_keep_freed();
