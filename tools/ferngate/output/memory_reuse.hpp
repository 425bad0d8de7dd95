// Freed memory kept for the next buffer of the same size: for commands that allocate and free
// the same few large buffers once per item (a texture's pixels, its filtered rows, its
// compressed stream), on any number of threads.
#pragma once

namespace ferngate_cli {

/// From now on the allocator keeps the memory that large buffers give back, instead of
/// returning it to the kernel at once, so that every item after the first few reuses pages
/// that are already mapped. Without it, each item's buffers are mapped, faulted in page by
/// page and unmapped again, and with several threads every unmapping also interrupts the other
/// cores to flush their address translations. The memory kept is at most what the largest
/// items held at once. Does nothing where the C library offers no such setting.
void keep_freed_memory_for_reuse();

}  // namespace ferngate_cli
