#pragma once
// Gives the system back what the allocator keeps of freed memory. glibc keeps the freed
// small blocks of a large tree (millions of JSON values) in its heaps, where the process's
// resident size stays grown for good; called on a worker after such a tree is let go of.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

inline void returnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
