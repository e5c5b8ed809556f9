/*
 * Replaces the program's global operator new and delete: the four forms of new below go through
 * one helper, which raises a counter of the calling thread before it takes memory, and the deletes
 * give that memory back without touching the counter, so the count only grows and a caller
 * compares two readings.
 */
#include "allocations.hpp"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace velsor::audio::testing {
namespace {

// One counter per thread needs no atomics, and what other threads allocate meanwhile never shows
// in a test's count.
thread_local std::uint64_t allocations = 0;

void* counted(std::size_t size, std::size_t alignment) {
  ++allocations;
  // malloc may answer a size of 0 with null, which the check below would take for exhausted
  // memory.
  if (size == 0) size = 1;
  // aligned_alloc is given a whole multiple of the alignment: 100 bytes at 64 become 128.
  void* p = alignment <= alignof(std::max_align_t)
                ? std::malloc(size)
                : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

std::uint64_t allocations_on_this_thread() {
  return allocations;
}

}  // namespace velsor::audio::testing

// The replacements below pair this file's own new with its own delete (malloc and free), which
// GCC cannot see once it inlines them into a caller and then takes for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  return velsor::audio::testing::counted(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size) {
  return velsor::audio::testing::counted(size, alignof(std::max_align_t));
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return velsor::audio::testing::counted(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return velsor::audio::testing::counted(size, static_cast<std::size_t>(alignment));
}
// free takes memory from malloc and aligned_alloc alike, so the deletes can ignore size and
// alignment.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

#pragma GCC diagnostic pop
