// Kernel launch: cudaLaunchKernel and cudaFuncGetAttributes for kernels given
// as function pointers, which is how nvcc's runtime header also takes them.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "api.h"
#include "lanes.h"

namespace cudacpu {

// Validates the configuration and queues the grid on the device; returns at
// once, as a launch on the default stream does.
// kernel is the kernel's address, for the launch record and the registry of
// lane variants; lanes is empty when the kernel has no variant.
cudaError_t launch(const void* kernel, dim3 grid, dim3 block, size_t shared_bytes, cudaStream_t stream,
                   KernelBody body, LaneBody lanes, LanePairs pairs = {});

// The bytes of the kernel's static shared variables, as its lane pass
// registered them (0 where it has none).
size_t static_shared_bytes(const void* kernel);
cudaError_t set_function_attribute(const void* kernel, cudaFuncAttribute attribute, int value);

// Loads a kernel as cudaFuncGetAttributes does: here, its name is looked up
// now, for the launch record, rather than inside a timed launch.
cudaError_t load_kernel(const void* kernel);

struct Bodies {
  KernelBody thread;
  LaneBody lanes;
  LanePairs pairs;
};

// Out of line: the launch's own code stays small where it is inlined.
template <typename... P, typename Values>
__attribute__((noinline)) void bind_pairs(void (*kernel)(P...), const Values& values, LanePairs* bound) {
  void (*p)() = nullptr;
  void (*k)() = nullptr;
  if (!lane_pairs(reinterpret_cast<const void*>(kernel), &p, &k)) return;
  const auto pairs = reinterpret_cast<typename LaneVariant<P...>::type>(p);
  const auto key = reinterpret_cast<std::uint64_t (*)(P..., const cudacpu_lane_group*)>(k);
  bound->pairs = [pairs, values](const cudacpu_lane_group* two) {
    std::apply([&](const auto&... a) { pairs(a..., two); }, values);
  };
  bound->key = [key, values](const cudacpu_lane_group* group) {
    return std::apply([&](const auto&... a) { return key(a..., group); }, values);
  };
}

template <typename... P, std::size_t... I>
Bodies bind_arguments(void (*kernel)(P...), void** args, std::index_sequence<I...>) {
  // Copied now: the caller's argument variables may change after the launch.
  std::tuple<std::decay_t<P>...> values{*static_cast<std::decay_t<P>*>(args[I])...};
  Bodies bodies{[kernel, values] { std::apply(kernel, values); }, {}};
  // The registration checked that the variant takes the kernel's parameters.
  if (void (*v)() = lane_variant(reinterpret_cast<const void*>(kernel))) {
    const auto variant = reinterpret_cast<typename LaneVariant<P...>::type>(v);
    bodies.lanes = [variant, values](const cudacpu_lane_group* group) {
      std::apply([&](const auto&... a) { variant(a..., group); }, values);
    };
    bind_pairs(kernel, values, &bodies.pairs);
  }
  return bodies;
}

}  // namespace cudacpu

template <typename... P>
cudaError_t cudaLaunchKernel(void (*kernel)(P...), dim3 grid, dim3 block, void** args,
                             size_t shared_bytes = 0, cudaStream_t stream = nullptr) {
  if (kernel == nullptr || (sizeof...(P) > 0 && args == nullptr)) {
    return cudacpu::remember_error(cudaErrorInvalidValue);
  }
  cudacpu::Bodies bodies = cudacpu::bind_arguments(kernel, args, std::index_sequence_for<P...>{});
  return cudacpu::launch(reinterpret_cast<const void*>(kernel), grid, block, shared_bytes, stream,
                         std::move(bodies.thread), std::move(bodies.lanes), std::move(bodies.pairs));
}

template <typename... P>
cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attributes, void (*kernel)(P...)) {
  if (attributes == nullptr || kernel == nullptr) return cudacpu::remember_error(cudaErrorInvalidValue);
  // Host code: no registers or local memory to report, only the block limit
  // and the static shared memory.
  const void* k = reinterpret_cast<const void*>(kernel);
  *attributes = cudaFuncAttributes{cudacpu::static_shared_bytes(k), 0, 0, 1024, 0, 0, 0};
  return cudacpu::remember_error(cudacpu::load_kernel(k));
}

inline cudaError_t cudaFuncSetAttribute(const void* kernel, cudaFuncAttribute attribute, int value) {
  return cudacpu::remember_error(cudacpu::set_function_attribute(kernel, attribute, value));
}

template <typename... P>
cudaError_t cudaFuncSetAttribute(void (*kernel)(P...), cudaFuncAttribute attribute, int value) {
  return cudaFuncSetAttribute(reinterpret_cast<const void*>(kernel), attribute, value);
}

template <typename... P>
cudaError_t cudaFuncSetCacheConfig(void (*kernel)(P...), cudaFuncCache config) {
  return cudaFuncSetCacheConfig(reinterpret_cast<const void*>(kernel), config);
}
