// What the source front end (cpu/frontend/) turns a launch into:
// k<<<grid, block, shared, stream>>>(args) is
// ::cudacpu::chevron(grid, block, shared, stream)(k, args), or, where k names
// a kernel declared in the unit, the same with a lambda whose return type
// resolves k's call through the kernel's companion declaration.
#pragma once

#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "cudacpu/block.h"
#include "cudacpu/launch.h"

namespace cudacpu {

// A companion's first parameter, so that it never competes with the kernel.
struct kernel_tag {};
// A companion's return type: the kernel that a call with the launch's
// arguments resolves to; where the kernel has default arguments (the
// companion is defined then), with those arguments converted to the
// kernel's parameters, the defaults filled in as a call fills them.
// from(call) is the result, where call(0) calls the companion.
template <auto Kernel, bool WithArguments = false, typename = decltype(Kernel)>
struct kernel_ref {
  static constexpr auto value = Kernel;
  template <typename Call>
  static constexpr kernel_ref from(const Call&) {
    return {};
  }
};
template <auto Kernel, typename... P>
struct kernel_ref<Kernel, true, void (*)(P...)> {
  static constexpr auto value = Kernel;
  std::tuple<P...> arguments;
  template <typename Call>
  static kernel_ref from(const Call& call) {
    return call(0);
  }
};
template <typename T>
struct has_arguments : std::false_type {};
template <auto Kernel, typename F>
struct has_arguments<kernel_ref<Kernel, true, F>> : std::true_type {};

// What a launch's argument that is a literal null pointer constant (0,
// NULL) becomes: forwarded, the literal would be a plain integer, which no
// pointer parameter takes. The kernel was resolved with the literal itself;
// the kernel's parameter is initialised from a zero literal, as a call
// initialises it.
struct null_literal {
  template <typename P>
  operator P() const {
    return 0;
  }
};

// What extern __shared__ T name[]; at namespace scope becomes: the running
// block's dynamic shared memory wherever name is used, as a pointer or by
// index.
template <typename T>
struct dynamic_shared_array {
  __attribute__((always_inline)) operator T*() const { return static_cast<T*>(cudacpu_dynamic_shared()); }
  __attribute__((always_inline)) T& operator[](std::ptrdiff_t i) const {
    return static_cast<T*>(cudacpu_dynamic_shared())[i];
  }
};

template <typename T>
struct same_type {
  using type = T;
};

// The arguments converted to the kernel's parameters as a call would
// convert them, then launched as cudaLaunchKernel launches.
template <typename... P>
void launch_chevron(void (*kernel)(P...), dim3 grid, dim3 block, std::size_t shared, cudaStream_t stream,
                    typename same_type<P>::type... args) {
  void* pointers[] = {const_cast<void*>(static_cast<const void*>(std::addressof(args)))..., nullptr};
  // As a launch with <<<>>>: its status is the thread's last error.
  (void)cudaLaunchKernel(kernel, grid, block, pointers, shared, stream);
}

struct chevron {
  dim3 grid, block;
  std::size_t shared;
  cudaStream_t stream;

  chevron(dim3 g, dim3 b, std::size_t s = 0, cudaStream_t st = nullptr) : grid(g), block(b), shared(s), stream(st) {}

  template <typename... P, typename... A>
  void operator()(void (*kernel)(P...), A&&... args) const {
    static_assert(sizeof...(P) == sizeof...(A), "the launch gives the kernel a different number of arguments");
    launch_chevron(kernel, grid, block, shared, stream, std::forward<A>(args)...);
  }

  // resolve's body names the kernel that a call with these arguments
  // resolves to; it is instantiated, and run only where the kernel has
  // default arguments, to give the arguments with them.
  template <typename Resolve, typename... A, std::enable_if_t<std::is_class_v<Resolve>, int> = 0>
  void operator()(Resolve resolve, A&&... args) const {
    using Resolved = decltype(resolve(std::forward<A>(args)...));
    if constexpr (has_arguments<Resolved>::value) {
      const Resolved call = resolve(std::forward<A>(args)...);
      std::apply([&](const auto&... p) { launch_chevron(Resolved::value, grid, block, shared, stream, p...); },
                 call.arguments);
    } else {
      (*this)(Resolved::value, std::forward<A>(args)...);
    }
  }
};

}  // namespace cudacpu
