// Fibers: a block's threads (or lane groups) each run on a stack of their
// own and hand the worker over to the next at a meeting, without the kernel
// being asked. The switch is a handful of register moves: swapcontext would
// make a system call for the signal mask on every switch.
#pragma once

#include "private.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace cudacpu::blocks {

// What a fiber runs; it must not return (it switches away for good).
using FiberEntry = void (*)(void* argument);

class Fiber {
 public:
  // The worker's own context, the one every fiber switches back to.
  static Fiber* worker();

  // A fiber on a fresh stack of `stack_bytes`, with a guard page below it.
  // Null if the address space is exhausted.
  static std::unique_ptr<Fiber> create(std::size_t stack_bytes);
  ~Fiber();
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Makes the fiber start entry(argument) at its next switch_to, on its stack
  // from the top, whatever it ran before.
  void reset(FiberEntry entry, void* argument);

  // Suspends the running fiber (from) and runs this one. `from_ends`: from
  // never runs again until reset, so the sanitizers may drop what they keep
  // for it.
  void switch_from(Fiber* from, bool from_ends = false);

  const char* stack_low() const { return stack_low_; }
  std::size_t stack_size() const { return stack_size_; }
  const char* guard() const { return guard_; }
  // The worker's own stack, as a sanitizer tells it at the first switch.
  void learn_stack(const void* bottom, std::size_t size) {
    stack_low_ = static_cast<char*>(const_cast<void*>(bottom));
    stack_size_ = size;
  }

 private:
  Fiber() = default;

  void* sp_ = nullptr;  // saved stack pointer while suspended
  char* mapping_ = nullptr;
  std::size_t mapping_size_ = 0;
  char* guard_ = nullptr;
  char* stack_low_ = nullptr;
  std::size_t stack_size_ = 0;
  // The sanitizers' own records of this fiber.
  void* tsan_fiber_ = nullptr;
  void* asan_fake_stack_ = nullptr;
  bool owns_tsan_fiber_ = false;
  unsigned tsan_runs_ = 0;
};

// A worker's spare fibers: a block takes one for each of its threads that
// starts while the others wait, and gives it back when it ends.
class FiberPool {
 public:
  explicit FiberPool(std::size_t stack_bytes) : stack_bytes_(stack_bytes) {}
  std::unique_ptr<Fiber> take();
  void give(std::unique_ptr<Fiber> fiber) { spare_.push_back(std::move(fiber)); }

 private:
  std::size_t stack_bytes_;
  std::vector<std::unique_ptr<Fiber>> spare_;
};

}  // namespace cudacpu::blocks
