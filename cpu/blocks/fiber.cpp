#include "fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define CUDACPU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CUDACPU_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define CUDACPU_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CUDACPU_TSAN 1
#endif
#endif

extern "C" {
#if CUDACPU_ASAN
void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, std::size_t size);
void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old, std::size_t* size_old);
void __asan_unpoison_memory_region(const volatile void* addr, std::size_t size);
#endif
#if CUDACPU_TSAN
void* __tsan_get_current_fiber(void);
void* __tsan_create_fiber(unsigned flags);
void __tsan_destroy_fiber(void* fiber);
void __tsan_switch_to_fiber(void* fiber, unsigned flags);
#endif
// Saves the callee-saved registers and the floating-point control words on
// the running stack, stores its pointer in *from and continues on `to`.
void cudacpu_fiber_switch(void** from, void* to);
// Where a reset fiber's first switch lands: calls r13(r12) on an aligned stack.
void cudacpu_fiber_entry();
}

#if !defined(__x86_64__)
#error "the block execution's fibers switch stacks in x86-64 assembly"
#endif

asm(R"(
  .text
  .globl cudacpu_fiber_switch
  .hidden cudacpu_fiber_switch
  .type cudacpu_fiber_switch, @function
cudacpu_fiber_switch:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size cudacpu_fiber_switch, .-cudacpu_fiber_switch

  .globl cudacpu_fiber_entry
  .hidden cudacpu_fiber_entry
  .type cudacpu_fiber_entry, @function
cudacpu_fiber_entry:
  .cfi_startproc
  .cfi_undefined rip
  movq %r12, %rdi
  andq $-16, %rsp
  call *%r13
  ud2
  .cfi_endproc
  .size cudacpu_fiber_entry, .-cudacpu_fiber_entry
)");

namespace cudacpu::blocks {

namespace {

struct Start {
  FiberEntry entry;
  void* argument;
};

// The fiber that switched to the one now running: a sanitizer tells the
// switched-to fiber the stack it came from, which is how the worker's own
// is learnt.
thread_local Fiber* switching_from = nullptr;

}  // namespace

// What a reset fiber's first switch calls, with the Start that reset() put
// at the top of its stack.
extern "C" [[noreturn]] void cudacpu_fiber_start(void* start);

Fiber* Fiber::worker() {
  thread_local Fiber own;
#if CUDACPU_TSAN
  if (own.tsan_fiber_ == nullptr) own.tsan_fiber_ = __tsan_get_current_fiber();
#endif
  return &own;
}

std::unique_ptr<Fiber> Fiber::create(std::size_t stack_bytes) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  stack_bytes = (stack_bytes + page - 1) / page * page;
  void* mapping = mmap(nullptr, page + stack_bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  if (mprotect(mapping, page, PROT_NONE) != 0) {
    munmap(mapping, page + stack_bytes);
    return nullptr;
  }
  std::unique_ptr<Fiber> fiber(new Fiber);
  fiber->mapping_ = static_cast<char*>(mapping);
  fiber->mapping_size_ = page + stack_bytes;
  fiber->guard_ = fiber->mapping_;
  fiber->stack_low_ = fiber->mapping_ + page;
  fiber->stack_size_ = stack_bytes;
  return fiber;
}

Fiber::~Fiber() {
#if CUDACPU_TSAN
  if (owns_tsan_fiber_) __tsan_destroy_fiber(tsan_fiber_);
#endif
  if (mapping_ != nullptr) munmap(mapping_, mapping_size_);
}

void Fiber::reset(FiberEntry entry, void* argument) {
#if CUDACPU_ASAN
  // Frames the last run left without returning (its entry's) keep their
  // poisoned red zones.
  __asan_unpoison_memory_region(stack_low_, stack_size_);
  asan_fake_stack_ = nullptr;
#endif
#if CUDACPU_TSAN
  // Each run leaves its entry's frames on the record's shadow stack, never
  // returned from; a fresh record now and then keeps that short. Not one per
  // run: creating a record costs ThreadSanitizer far more than a run.
  if (!owns_tsan_fiber_ || ++tsan_runs_ % 256 == 0) {
    if (owns_tsan_fiber_) __tsan_destroy_fiber(tsan_fiber_);
    tsan_fiber_ = __tsan_create_fiber(0);
    owns_tsan_fiber_ = true;
  }
#endif
  auto top = reinterpret_cast<std::uintptr_t>(stack_low_ + stack_size_) & ~std::uintptr_t{15};
  auto* start = reinterpret_cast<Start*>(top - sizeof(Start));
  start->entry = entry;
  start->argument = argument;
  void** sp = reinterpret_cast<void**>(reinterpret_cast<std::uintptr_t>(start) & ~std::uintptr_t{15});
  *--sp = nullptr;  // where a caller's return address would be
  *--sp = reinterpret_cast<void*>(&cudacpu_fiber_entry);
  *--sp = nullptr;  // rbp
  *--sp = nullptr;  // rbx
  *--sp = start;    // r12: the argument of
  *--sp = reinterpret_cast<void*>(&cudacpu_fiber_start);  // r13
  *--sp = nullptr;  // r14
  *--sp = nullptr;  // r15
  // The control words the worker runs with, as the kernel would have.
  std::uint32_t mxcsr = __builtin_ia32_stmxcsr();
  std::uint16_t fpucw = 0;
  asm volatile("fnstcw %0" : "=m"(fpucw));
  const std::uint64_t words = mxcsr | (std::uint64_t{fpucw} << 32);
  *--sp = reinterpret_cast<void*>(words);
  sp_ = sp;
}

void Fiber::switch_from(Fiber* from, bool from_ends) {
  switching_from = from;
#if CUDACPU_ASAN
  __sanitizer_start_switch_fiber(from_ends ? nullptr : &from->asan_fake_stack_, stack_low_, stack_size_);
#else
  (void)from_ends;
#endif
#if CUDACPU_TSAN
  __tsan_switch_to_fiber(tsan_fiber_, 0);
#endif
  cudacpu_fiber_switch(&from->sp_, sp_);
  // Back on `from`, switched to by another.
#if CUDACPU_ASAN
  const void* bottom = nullptr;
  std::size_t size = 0;
  __sanitizer_finish_switch_fiber(from->asan_fake_stack_, &bottom, &size);
  if (switching_from->stack_low() == nullptr) switching_from->learn_stack(bottom, size);
#endif
}

extern "C" void cudacpu_fiber_start(void* start) {
#if CUDACPU_ASAN
  // The worker's stack, learnt here, is where fibers switch back to.
  const void* bottom = nullptr;
  std::size_t size = 0;
  __sanitizer_finish_switch_fiber(nullptr, &bottom, &size);
  Fiber* from = switching_from;
  if (from != nullptr && from->stack_low() == nullptr) from->learn_stack(bottom, size);
#endif
  const Start s = *static_cast<Start*>(start);
  s.entry(s.argument);
  __builtin_trap();  // an entry switches away for good instead
}

std::unique_ptr<Fiber> FiberPool::take() {
  if (spare_.empty()) return Fiber::create(stack_bytes_);
  std::unique_ptr<Fiber> fiber = std::move(spare_.back());
  spare_.pop_back();
  return fiber;
}

}  // namespace cudacpu::blocks
