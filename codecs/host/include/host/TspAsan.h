// Marks memory that the processor's own allocators hold back as unaddressable when the build
// runs AddressSanitizer, so that overruns of pool and arena blocks are caught like heap ones.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TSP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TSP_ASAN 1
#endif
#endif

#ifdef TSP_ASAN
#include <sanitizer/asan_interface.h>
#define TSP_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define TSP_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define TSP_POISON(p, n) ((void)(p), (void)(n))
#define TSP_UNPOISON(p, n) ((void)(p), (void)(n))
#endif
