// The replaced operator new and delete of the allocation tests, and the loop over the allocation that fails.
#include "FailingAllocation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

// Per thread, so that only the armed thread's allocations are counted: plain values, which need no allocation.
thread_local long tFailAt = 0;  // 0: not armed
// Allocations of this thread since it was last armed; only counted while tFailAt is not 0.
thread_local long tCount = 0;
thread_local bool tFailed = false;

// Whether this allocation is the one that fails.
bool FailsNow() {
  // Unarmed, nothing is counted, so allocations made outside a TFailingAllocation never shift the
  // count.
  if (tFailAt == 0) return false;
  // With tFailAt 3, the first two allocations pass, the third fails, and the fourth makes tCount
  // 4, so it passes: one arming fails exactly one allocation.
  if (++tCount != tFailAt) return false;
  tFailed = true;
  return true;
}

void* Allocate(std::size_t size, std::size_t alignment) {
  // The standard wants a distinct non-null pointer even for size 0, and malloc(0) may return null,
  // which would read as a failure.
  if (size == 0) size = 1;
  // Plain forms pass alignment 0 and land here; above max_align_t, posix_memalign is used, and
  // both results go to std::free, which every operator delete below calls.
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* p = nullptr;
  return ::posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* NewOrThrow(std::size_t size, std::size_t alignment) {
  // The fail point is checked before anything is allocated, so a failed allocation leaks nothing.
  if (FailsNow()) throw std::bad_alloc();
  void* p = Allocate(size, alignment);
  if (!p) throw std::bad_alloc();
  return p;
}

void* NewOrNull(std::size_t size, std::size_t alignment) noexcept {
  // The nothrow forms report the chosen failure as nullptr instead of std::bad_alloc.
  if (FailsNow()) return nullptr;
  return Allocate(size, alignment);
}

}  // namespace

void* operator new(std::size_t size) {
  return NewOrThrow(size, 0);
}
void* operator new[](std::size_t size) {
  return NewOrThrow(size, 0);
}
void* operator new(std::size_t size, std::align_val_t al) {
  return NewOrThrow(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al) {
  return NewOrThrow(size, static_cast<std::size_t>(al));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return NewOrNull(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return NewOrNull(size, 0);
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return NewOrNull(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return NewOrNull(size, static_cast<std::size_t>(al));
}
// Each delete form ignores size and alignment and frees, matching both malloc and posix_memalign;
// free(nullptr) does nothing.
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
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace testsupport {

// Count and flag are reset while still unarmed; tFailAt is set last, so counting starts with the
// first allocation after construction.
TFailingAllocation::TFailingAllocation(long n) {
  tCount = 0;
  tFailed = false;
  tFailAt = n;
}

TFailingAllocation::~TFailingAllocation() {
  // Disarms only: tFailed keeps its value, so Failed still tells what this arming did.
  tFailAt = 0;
}

bool TFailingAllocation::Failed() const {
  return tFailed;
}

int ForEachFailingAllocation(const std::function<bool(long n)>& attempt) {
  // Bounds only a call that never stops allocating, which only a failing test reaches.
  constexpr long kMost = 100000;
  for (long n = 1; n <= kMost; ++n) {
    // false means the call made fewer than n allocations, so all have been tried; a call making 2
    // allocations ends at n = 3, returning 3.
    if (!attempt(n)) return static_cast<int>(n);
    // Stops at the first failure of the running test, including failures before the loop, so one
    // fault is not reported once per allocation.
    if (testing::Test::HasFailure()) return static_cast<int>(n);
  }
  // Reached only when all 100000 attempts hit their allocation.
  ADD_FAILURE() << "the call still allocated after " << kMost << " allocations";
  return static_cast<int>(kMost);
}

}  // namespace testsupport
