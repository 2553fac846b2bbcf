#include "core/memory_tuning.hpp"

#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ where it is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTREL_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define VANTREL_OWN_ALLOCATOR 0
#endif
#endif
#ifndef VANTREL_OWN_ALLOCATOR
#define VANTREL_OWN_ALLOCATOR 1
#endif

namespace vantrel::core {

#if defined(__GLIBC__) && VANTREL_OWN_ALLOCATOR
namespace {

// Heap growth is reserved in steps this large (address space: pages become resident only when
// written), and the first step is the stretch offered huge pages.
constexpr std::size_t k_heap_step = 256u << 20;
// Single allocations above this get their own mapping; below it, the heap serves them.
constexpr int k_own_mapping_bytes = 64 << 20;
constexpr std::uintptr_t k_huge_page = 2u << 20;

}  // namespace

void tune_memory_for_batch_work() {
  // Freed memory is kept: a page given back is faulted in again at its next use, and page faults
  // were a fifth of the time of a decoding run.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, k_own_mapping_bytes);
  mallopt(M_TOP_PAD, static_cast<int>(k_heap_step));
  // A request larger than what is left at the heap's top makes it grow by a whole step now.
  void* probe = std::malloc(4u << 20);
  if (probe == nullptr) return;
  const auto from =
      (reinterpret_cast<std::uintptr_t>(probe) + k_huge_page - 1) & ~(k_huge_page - 1);
  const auto to = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(k_huge_page - 1);
  std::free(probe);
  // Only a hint: the kernel may not offer huge pages at all, and then nothing changes.
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void tune_memory_for_this_thread() {
  // The heaps the C library makes for other threads are mappings of 64 MiB aligned to their size
  // (grown within it), away from the main heap, which ends at the program break.
  constexpr std::uintptr_t k_thread_heap = 64u << 20;
  void* probe = std::malloc(64);
  if (probe == nullptr) return;
  const auto at = reinterpret_cast<std::uintptr_t>(probe);
  std::free(probe);
  if (at < reinterpret_cast<std::uintptr_t>(sbrk(0))) return;  // the main heap, advised already
  (void)madvise(reinterpret_cast<void*>(at & ~(k_thread_heap - 1)), k_thread_heap, MADV_HUGEPAGE);
}

void release_kept_memory() { (void)malloc_trim(0); }
#else
void tune_memory_for_batch_work() {}
void tune_memory_for_this_thread() {}
void release_kept_memory() {}
#endif

}  // namespace vantrel::core
