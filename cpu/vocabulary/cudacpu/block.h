// What a block's threads share: the primitives behind __syncthreads, the warp
// functions and the block's shared memory, between the code that calls them
// (the public header's inline functions in a thread's own code, the lane
// variants for a whole group) and the block execution that meets the callers
// (cpu/blocks/). C linkage: the lane pass emits calls of these names.
#pragma once

#include <stdint.h>

#include "lane_group.h"

#ifdef __cplusplus
extern "C" {
#endif

// The combining step of a barrier: plain, __syncthreads_count, _and, _or.
enum cudacpu_barrier_op { CUDACPU_BARRIER = 0, CUDACPU_BARRIER_COUNT, CUDACPU_BARRIER_AND, CUDACPU_BARRIER_OR };
enum cudacpu_shfl_op { CUDACPU_SHFL_IDX = 0, CUDACPU_SHFL_UP, CUDACPU_SHFL_DOWN, CUDACPU_SHFL_XOR };
enum cudacpu_vote_op { CUDACPU_VOTE_BALLOT = 0, CUDACPU_VOTE_ANY, CUDACPU_VOTE_ALL, CUDACPU_VOTE_ACTIVE };
enum cudacpu_match_op { CUDACPU_MATCH_ANY = 0, CUDACPU_MATCH_ALL };

// One emulated thread, from its own code. The call returns once every
// thread it must meet has arrived; a meeting that cannot complete (a thread
// returned, or waits elsewhere) is reported and ends the process.
// file and line name the call for that report: the public header passes
// its caller's (__builtin_FILE(), __builtin_LINE()), which no default
// argument can join into one string.
int cudacpu_barrier(int op, int predicate, const char* file, unsigned line);
void cudacpu_syncwarp(unsigned mask, const char* file, unsigned line);
unsigned cudacpu_vote(int op, unsigned mask, int predicate, const char* file, unsigned line);
// value holds the operand's bytes (4 or 8) in its low bytes.
uint64_t cudacpu_shfl(int op, unsigned mask, uint64_t value, int lane_or_delta, int width, unsigned bytes,
                      const char* file, unsigned line);
unsigned cudacpu_match(int op, unsigned mask, uint64_t value, unsigned bytes, int* all_equal, const char* file,
                       unsigned line);
// The running block's dynamic shared memory (the launch's bytes), aligned
// to 16.
void* cudacpu_dynamic_shared(void);

// A whole lane group, from its lane variant: `arrived` has bit j set for each
// lane j that makes the call (lanes at or past group->active never do).
// Per-lane operands and results are arrays of the variant's width W.
unsigned cudacpu_lanes_barrier(const cudacpu_lane_group* group, unsigned arrived, int op, unsigned predicates,
                               const char* file, unsigned line);
void cudacpu_lanes_syncwarp(const cudacpu_lane_group* group, unsigned arrived, const unsigned* masks,
                            const char* file, unsigned line);
void cudacpu_lanes_vote(const cudacpu_lane_group* group, unsigned arrived, int op, const unsigned* masks,
                        unsigned predicates, unsigned* out, const char* file, unsigned line);
void cudacpu_lanes_shfl(const cudacpu_lane_group* group, unsigned arrived, int op, const unsigned* masks,
                        const void* values, const int* lane_or_delta, int width, unsigned bytes, void* out,
                        const char* file, unsigned line);
void cudacpu_lanes_match(const cudacpu_lane_group* group, unsigned arrived, int op, const unsigned* masks,
                         const void* values, unsigned bytes, unsigned* out, unsigned* all_equal, const char* file,
                         unsigned line);

// What the lane pass knows of a kernel that no launch can learn: whether it
// cooperates (reaches a barrier, a warp function or shared memory) and the
// bytes of its static shared variables. A kernel registered as not
// cooperating runs thread by thread as any other; one never registered is
// taken to cooperate.
bool cudacpu_register_kernel_block(const void* kernel, bool cooperates, uint64_t static_shared_bytes);

#ifdef __cplusplus
}
#endif
