// The counting allocator of the benchmark binary. Every allocation function adds to relaxed
// atomic counters and then hands over to the C library's allocator. operator new goes to
// __libc_malloc directly, so that a C++ allocation is not counted a second time as a C one.
#include "counting_alloc.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define BENCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BENCH_SANITIZED 1
#endif
#endif

#if !defined(BENCH_SANITIZED)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void __libc_free(void* p);
}
#endif

namespace {

std::atomic<std::uint64_t> cxx_count{0};
std::atomic<std::uint64_t> c_count{0};
std::atomic<std::uint64_t> byte_count{0};

void count(std::atomic<std::uint64_t>& counter, std::size_t size) {
    counter.fetch_add(1, std::memory_order_relaxed);
    byte_count.fetch_add(size, std::memory_order_relaxed);
}

void* raw_allocate(std::size_t size) {
#if defined(BENCH_SANITIZED)
    return std::malloc(size);
#else
    return __libc_malloc(size);
#endif
}

void raw_free(void* p) {
#if defined(BENCH_SANITIZED)
    std::free(p);
#else
    __libc_free(p);
#endif
}

void* allocate(std::size_t size) {
    count(cxx_count, size);
    if (void* p = raw_allocate(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    count(cxx_count, size);
    auto align = static_cast<std::size_t>(alignment);
    if (align < sizeof(void*)) {
        align = sizeof(void*);
    }
    void* p = nullptr;
    // glibc's posix_memalign pairs with its free, which raw_free reaches.
    if (posix_memalign(&p, align, size == 0 ? 1 : size) == 0) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

namespace bench {

AllocationCount allocations() {
    return {cxx_count.load(std::memory_order_relaxed), c_count.load(std::memory_order_relaxed),
            byte_count.load(std::memory_order_relaxed)};
}

bool counts_c_allocations() {
#if defined(BENCH_SANITIZED)
    return false;
#else
    return true;
#endif
}

}  // namespace bench

#if !defined(BENCH_SANITIZED)
extern "C" {
void* malloc(std::size_t size) noexcept {
    count(c_count, size);
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) noexcept {
    count(c_count, n * size);
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) noexcept {
    count(c_count, size);
    return __libc_realloc(p, size);
}
void free(void* p) noexcept {
    __libc_free(p);
}
}
#endif

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return allocate_aligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocate_aligned(size, a);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    count(cxx_count, size);
    return raw_allocate(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    count(cxx_count, size);
    return raw_allocate(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
    raw_free(p);
}
void operator delete[](void* p) noexcept {
    raw_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    raw_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    raw_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    raw_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    raw_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    raw_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    raw_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    raw_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    raw_free(p);
}
