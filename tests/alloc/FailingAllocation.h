// Allocations that fail on purpose: this test binary replaces the global operator new with one that counts the
// allocations of the thread that armed it and throws std::bad_alloc (or, for the nothrow forms, returns nullptr) at
// a chosen one. Other threads, and this thread while nothing is armed, allocate as usual.
#pragma once

#include <functional>

namespace testsupport {

// For its lifetime, the n-th allocation of this thread (counting from 1) fails, and so does none other.
class TFailingAllocation {
 public:
  explicit TFailingAllocation(long n);
  ~TFailingAllocation();
  TFailingAllocation(const TFailingAllocation&) = delete;
  TFailingAllocation& operator=(const TFailingAllocation&) = delete;
  // Whether the chosen allocation was reached (and failed).
  bool Failed() const;
};

// Runs attempt(n) for n = 1, 2, ...; attempt makes fresh state, arms a TFailingAllocation(n) around the call it
// tests only, and checks what the failure left. Ends after the first attempt whose call never reached its n-th
// allocation, and returns how many attempts ran. attempt returns whether its allocation failed. Make the call once,
// whole, before the loop: what it makes on first use only (a class's logger, a lazy table) would otherwise end the
// loop early, once made.
int ForEachFailingAllocation(const std::function<bool(long n)>& attempt);

}  // namespace testsupport
