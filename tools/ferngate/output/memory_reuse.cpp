#include "output/memory_reuse.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ferngate_cli {

void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
  // Blocks up to this size come from the arenas, which are reused, not from mappings of their
  // own; glibc's ceiling for the setting on 64-bit hosts.
  constexpr int kLargestFromArena = 32 << 20;
  // An arena gives back the free memory at its top only past this size.
  constexpr int kFreeKeptPerArena = 256 << 20;
  static_cast<void>(mallopt(M_MMAP_THRESHOLD, kLargestFromArena));
  static_cast<void>(mallopt(M_TRIM_THRESHOLD, kFreeKeptPerArena));
#endif
}

}  // namespace ferngate_cli
