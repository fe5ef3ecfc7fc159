// Lock-step lanes: a kernel's W-lane variant, made at build time by the lane
// pass (cpu/lanes/) from the kernel's own source, runs W adjacent threads of
// a block row as one SIMD instance. The pass's generated include registers
// each variant from within the kernel's unit; a launch of a registered kernel
// runs its full groups through the variant and the rest of each row scalar.
#pragma once

#include "cudacpu/lane_group.h"

// What a lane object's own constructor calls for a kernel of C linkage, by
// the address of its symbol: no C++ name to spell, wherever it is declared.
extern "C" bool cudacpu_register_kernel_lanes(const void* kernel, void (*variant)(), unsigned width);
extern "C" bool cudacpu_register_kernel_scalar(const void* kernel, const char* reason);
// Its pair variant (two groups in lock-step, on an array of two) and the key
// that says which groups to pair: void (P..., const cudacpu_lane_group*) and
// std::uint64_t (P..., const cudacpu_lane_group*), after its lanes.
extern "C" bool cudacpu_register_kernel_pairs(const void* kernel, void (*pairs)(), void (*key)());
// And for one it finds by none of the symbols the scalar compiler may have
// given it: its reason and its block, by the lane compile's symbol.
extern "C" void cudacpu_register_kernel_scalar_by_symbol(const char* symbol, const char* reason);
extern "C" void cudacpu_register_kernel_block_by_symbol(const char* symbol, bool cooperates,
                                                        unsigned long long static_shared_bytes);

namespace cudacpu {

// The machinery's registry, keyed by the kernel's address (runtime.cpp).
// A kernel registered twice keeps its first registration.
bool register_kernel_lanes(const void* kernel, void (*variant)(), unsigned width, const char* note);
bool register_kernel_scalar(const void* kernel, const char* reason);
// For a kernel that C++ cannot name from its unit (a lambda's instance, for
// one): why it runs scalar, by its mangled name.
void register_kernel_scalar_by_symbol(const char* symbol, const char* reason);
// And what cudacpu_register_kernel_block (cudacpu/block.h) says of it.
void register_kernel_block_by_symbol(const char* symbol, bool cooperates, unsigned long long static_shared_bytes);
// The kernel's variant, or null; called at each launch.
void (*lane_variant(const void* kernel))();
// Its pair variant and key, or false.
bool lane_pairs(const void* kernel, void (**pairs)(), void (**key)());

// What the generated include calls. note is "" or a remark the trace shows
// after "lanes W"; reason says why the kernel has no variant.
template <typename... P>
struct LaneVariant {
  using type = void (*)(P..., const cudacpu_lane_group*);
};

// The variant's function type, from the kernel's pointer type: the include
// declares each variant with it.
template <typename Kernel>
struct LaneVariantOf;
template <typename... P>
struct LaneVariantOf<void (*)(P...)> {
  using type = void(P..., const cudacpu_lane_group*);
};
template <typename Kernel>
struct LaneVariantOf<Kernel const> : LaneVariantOf<Kernel> {};

// P comes from the kernel alone; the variant must then take the same.
template <typename... P>
bool register_lanes(void (*kernel)(P...), typename LaneVariant<P...>::type variant, unsigned width,
                    const char* note) {
  return register_kernel_lanes(reinterpret_cast<const void*>(kernel), reinterpret_cast<void (*)()>(variant), width,
                               note);
}

template <typename... P>
bool register_scalar_only(void (*kernel)(P...), const char* reason) {
  return register_kernel_scalar(reinterpret_cast<const void*>(kernel), reason);
}

}  // namespace cudacpu
