// Heap allocation counts of the benchmark binary. counting_alloc.cpp replaces the global
// operator new and, outside sanitizer builds, interposes malloc, calloc and realloc, so that both
// the C++ allocations and those of C libraries (brotli, GLib) are seen.
#pragma once

#include <cstdint>

namespace bench {

struct AllocationCount {
    std::uint64_t cxx = 0;  // operator new
    std::uint64_t c = 0;    // malloc, calloc, realloc
    std::uint64_t bytes = 0;

    std::uint64_t total() const { return cxx + c; }
    friend AllocationCount operator+(const AllocationCount& a, const AllocationCount& b) {
        return {a.cxx + b.cxx, a.c + b.c, a.bytes + b.bytes};
    }
    friend AllocationCount operator-(const AllocationCount& a, const AllocationCount& b) {
        return {a.cxx - b.cxx, a.c - b.c, a.bytes - b.bytes};
    }
};

// The counts so far, over every thread of the process.
AllocationCount allocations();

// Whether C allocations are counted too (not in sanitizer builds, whose run time owns malloc).
bool counts_c_allocations();

}  // namespace bench
