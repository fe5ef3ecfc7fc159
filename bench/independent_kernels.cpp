// Linked into the benchmark built without lanes, for bench/block_by_block.py:
// registers its two kernels as not cooperating, as the lane pass would, so
// that their threads are handed out one by one instead of block by block.
#include <cuda_runtime.h>

__global__ void set(int* a, int* b, int n);
__global__ void multiply(const int* a, const int* b, long long* c, int n);

namespace {

const bool registered = cudacpu_register_kernel_block(reinterpret_cast<const void*>(&set), false, 0) &&
                        cudacpu_register_kernel_block(reinterpret_cast<const void*>(&multiply), false, 0);

}  // namespace
