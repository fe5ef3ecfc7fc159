/* The corpus's kernels (tests/blocks/corpus/) in OpenCL C, timed on an
 * OpenCL CPU device (PoCL, or Intel's CPU runtime) with the same work-group
 * sizes, sizes and inputs as the corpus's own --time.
 *
 *   cc -O2 bench/corpus_opencl.c -lOpenCL -lm -o corpus_opencl && ./corpus_opencl KERNEL [repeats [platform]]
 *
 * KERNEL: stencil transpose reduce_tree reduce_shuffle scan histogram bitonic
 * bfs nbody. platform is part of the name of the OpenCL platform to use (e.g.
 * "Portable" for PoCL, "Intel"); without it, the first. Prints the
 * platform's name, "platform : <name>", then one line per timed run,
 * "KERNEL WORKLOAD : <ms> ms" as the corpus prints it, after one untimed
 * warm-up run; then checks the last run against the host's result, so that a
 * broken build is not timed as a fast one. The warp-shuffle reduction is a
 * sub-group reduction here, OpenCL's form of it, where the device has
 * sub-groups; without them (PoCL's CPU device), warps of 32 summed through
 * local memory. */
#define CL_TARGET_OPENCL_VERSION 300
#include <CL/cl.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "opencl_device.h"

/* The kernels hard-code their work-group shapes through local array sizes and strides, so the
   local sizes in the run functions have to change together with them: 16x16 for the stencil, 32x8
   for the transpose, 256 for reductions and scan, 192 for the histogram, 512 for the sort, 256 for
   bfs and 128 for nbody. In each, work-items fill local memory, meet at a barrier, then read what
   their neighbours wrote; dropping a barrier lets an item read a slot not yet written. */
static const char* kSource =
    "#define STENCIL_TILE 16\n"
    "#define STENCIL_SPAN 18\n"
    "__kernel void stencil3x3(__global const int* in, __global int* out, int width, int height) {\n"
    "  __local int tile[STENCIL_SPAN][STENCIL_SPAN];\n"
    "  const int lx = get_local_id(0), ly = get_local_id(1);\n"
    "  const int x0 = get_group_id(0) * STENCIL_TILE - 1, y0 = get_group_id(1) * STENCIL_TILE - 1;\n"
    "  for (int i = ly * STENCIL_TILE + lx; i < STENCIL_SPAN * STENCIL_SPAN; i += STENCIL_TILE * STENCIL_TILE) {\n"
    "    const int x = x0 + i % STENCIL_SPAN, y = y0 + i / STENCIL_SPAN;\n"
    "    tile[i / STENCIL_SPAN][i % STENCIL_SPAN] = x >= 0 && x < width && y >= 0 && y < height ? in[y * width + x] : 0;\n"
    "  }\n"
    "  barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  const int x = get_group_id(0) * STENCIL_TILE + lx, y = get_group_id(1) * STENCIL_TILE + ly;\n"
    "  if (x >= width || y >= height) return;\n"
    "  const int tx = lx + 1, ty = ly + 1;\n"
    "  out[y * width + x] = 4 * tile[ty][tx] + 2 * (tile[ty - 1][tx] + tile[ty + 1][tx] + tile[ty][tx - 1] + tile[ty][tx + 1]) +\n"
    "                       tile[ty - 1][tx - 1] + tile[ty - 1][tx + 1] + tile[ty + 1][tx - 1] + tile[ty + 1][tx + 1];\n"
    "}\n"
    "__kernel void transpose(__global const int* in, __global int* out, int width, int height) {\n"
    "  __local int tile[32][33];\n"
    "  const int lx = get_local_id(0), ly = get_local_id(1);\n"
    "  int x = get_group_id(0) * 32 + lx, y = get_group_id(1) * 32 + ly;\n"
    "  for (int j = 0; j < 32; j += 8)\n"
    "    if (x < width && y + j < height) tile[ly + j][lx] = in[(y + j) * width + x];\n"
    "  barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  x = get_group_id(1) * 32 + lx;\n"
    "  y = get_group_id(0) * 32 + ly;\n"
    "  for (int j = 0; j < 32; j += 8)\n"
    "    if (x < height && y + j < width) out[(y + j) * height + x] = tile[lx][ly + j];\n"
    "}\n"
    "__kernel void reduce_tree(__global const int* in, __global int* partial, int n) {\n"
    "  __local int sums[256];\n"
    "  const int t = get_local_id(0);\n"
    "  int sum = 0;\n"
    "  for (int i = get_global_id(0); i < n; i += get_global_size(0)) sum += in[i];\n"
    "  sums[t] = sum;\n"
    "  barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  for (int stride = get_local_size(0) / 2; stride > 0; stride >>= 1) {\n"
    "    if (t < stride) sums[t] += sums[t + stride];\n"
    "    barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  }\n"
    "  if (t == 0) partial[get_group_id(0)] = sums[0];\n"
    "}\n"
    "__kernel void reduce_shuffle(__global const int* in, __global int* total, int n) {\n"
    "  int sum = 0;\n"
    "  for (int i = get_global_id(0); i < n; i += get_global_size(0)) sum += in[i];\n"
    "#if defined(cl_khr_subgroups) || defined(__opencl_c_subgroups)\n"
    "  __local int group_sums[256];\n"
    "  sum = sub_group_reduce_add(sum);\n"
    "  if (get_sub_group_local_id() == 0) group_sums[get_sub_group_id()] = sum;\n"
    "  barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  if (get_local_id(0) == 0) {\n"
    "    int block = 0;\n"
    "    for (uint g = 0; g < get_num_sub_groups(); ++g) block += group_sums[g];\n"
    "    atomic_add(total, block);\n"
    "  }\n"
    "#else\n"
    "  /* No sub-groups (PoCL's CPU device): warps of 32 through local memory. */\n"
    "  __local int lanes[256];\n"
    "  const int t = get_local_id(0);\n"
    "  lanes[t] = sum;\n"
    "  barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  for (int offset = 16; offset > 0; offset /= 2) {\n"
    "    if (t % 32 < offset) lanes[t] += lanes[t + offset];\n"
    "    barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  }\n"
    "  if (t == 0) {\n"
    "    int block = 0;\n"
    "    for (int w = 0; w < 256; w += 32) block += lanes[w];\n"
    "    atomic_add(total, block);\n"
    "  }\n"
    "#endif\n"
    "}\n"
    "__kernel void scan_blocks(__global const int* in, __global int* out, __global int* totals, int n) {\n"
    "  __local int s[512];\n"
    "  const int base = get_group_id(0) * 512, t = get_local_id(0);\n"
    "  s[t] = base + t < n ? in[base + t] : 0;\n"
    "  s[t + 256] = base + t + 256 < n ? in[base + t + 256] : 0;\n"
    "  int offset = 1;\n"
    "  for (int d = 256; d > 0; d /= 2) {\n"
    "    barrier(CLK_LOCAL_MEM_FENCE);\n"
    "    if (t < d) s[offset * (2 * t + 2) - 1] += s[offset * (2 * t + 1) - 1];\n"
    "    offset *= 2;\n"
    "  }\n"
    "  if (t == 0) { totals[get_group_id(0)] = s[511]; s[511] = 0; }\n"
    "  for (int d = 1; d < 512; d *= 2) {\n"
    "    offset /= 2;\n"
    "    barrier(CLK_LOCAL_MEM_FENCE);\n"
    "    if (t < d) {\n"
    "      const int left = offset * (2 * t + 1) - 1, right = offset * (2 * t + 2) - 1;\n"
    "      const int v = s[left]; s[left] = s[right]; s[right] += v;\n"
    "    }\n"
    "  }\n"
    "  barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  if (base + t < n) out[base + t] = s[t];\n"
    "  if (base + t + 256 < n) out[base + t + 256] = s[t + 256];\n"
    "}\n"
    "__kernel void add_offsets(__global int* out, __global const int* offsets, int n) {\n"
    "  const int i = get_group_id(0) * 512 + get_local_id(0), add = offsets[get_group_id(0)];\n"
    "  if (i < n) out[i] += add;\n"
    "  if (i + 256 < n) out[i + 256] += add;\n"
    "}\n"
    "__kernel void histogram256(__global const uchar* data, __global uint* bins, int n) {\n"
    "  __local uint local_bins[256];\n"
    "  for (int i = get_local_id(0); i < 256; i += get_local_size(0)) local_bins[i] = 0;\n"
    "  barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  for (int i = get_global_id(0); i < n; i += get_global_size(0)) atomic_inc(&local_bins[data[i]]);\n"
    "  barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  for (int i = get_local_id(0); i < 256; i += get_local_size(0))\n"
    "    if (local_bins[i] != 0) atomic_add(&bins[i], local_bins[i]);\n"
    "}\n"
    "__kernel void bitonic_sort_runs(__global const int* in, __global int* out, int n) {\n"
    "  __local int s[1024];\n"
    "  const int base = get_group_id(0) * 1024, t = get_local_id(0);\n"
    "  for (int i = t; i < 1024; i += 512) s[i] = base + i < n ? in[base + i] : INT_MAX;\n"
    "  barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  for (int size = 2; size <= 1024; size *= 2) {\n"
    "    for (int stride = size / 2; stride > 0; stride /= 2) {\n"
    "      const int i = 2 * t - (t & (stride - 1)), j = i + stride;\n"
    "      const bool ascending = (i & size) == 0;\n"
    "      const int a = s[i], b = s[j];\n"
    "      if ((a > b) == ascending) { s[i] = b; s[j] = a; }\n"
    "      barrier(CLK_LOCAL_MEM_FENCE);\n"
    "    }\n"
    "  }\n"
    "  for (int i = t; i < 1024; i += 512)\n"
    "    if (base + i < n) out[base + i] = s[i];\n"
    "}\n"
    "__kernel void bfs_step(__global const int* row, __global const int* column, __global int* level,\n"
    "                       __global const int* frontier, int frontier_size, __global int* next,\n"
    "                       __global int* next_size, int depth) {\n"
    "  __local int queue[512];\n"
    "  __local int queue_size, queue_base;\n"
    "  if (get_local_id(0) == 0) queue_size = 0;\n"
    "  barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  const int i = get_global_id(0);\n"
    "  if (i < frontier_size) {\n"
    "    const int u = frontier[i];\n"
    "    for (int e = row[u]; e < row[u + 1]; ++e) {\n"
    "      const int v = column[e];\n"
    "      if (atomic_cmpxchg(&level[v], -1, depth + 1) == -1) {\n"
    "        const int slot = atomic_inc(&queue_size);\n"
    "        if (slot < 512) queue[slot] = v; else next[atomic_inc(next_size)] = v;\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "  barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  const int queued = queue_size < 512 ? queue_size : 512;\n"
    "  if (get_local_id(0) == 0) queue_base = atomic_add(next_size, queued);\n"
    "  barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  for (int k = get_local_id(0); k < queued; k += get_local_size(0)) next[queue_base + k] = queue[k];\n"
    "}\n"
    "typedef struct { float x, y, z, mass; } Body;\n"
    "typedef struct { float x, y, z; } Velocity;\n"
    "__kernel void nbody_step(__global const Body* bodies, __global Body* moved, __global Velocity* velocity, int n,\n"
    "                         float dt, float softening) {\n"
    "  __local Body tile[128];\n"
    "  const int i = get_global_id(0), t = get_local_id(0);\n"
    "  Body me = {0, 0, 0, 0};\n"
    "  if (i < n) me = bodies[i];\n"
    "  float ax = 0, ay = 0, az = 0;\n"
    "  for (int base = 0; base < n; base += 128) {\n"
    "    Body b = {0, 0, 0, 0};\n"
    "    if (base + t < n) b = bodies[base + t];\n"
    "    tile[t] = b;\n"
    "    barrier(CLK_LOCAL_MEM_FENCE);\n"
    "    const int count = n - base < 128 ? n - base : 128;\n"
    "    for (int k = 0; k < count; ++k) {\n"
    "      const float dx = tile[k].x - me.x, dy = tile[k].y - me.y, dz = tile[k].z - me.z;\n"
    "      const float inverse = 1.0f / sqrt(dx * dx + dy * dy + dz * dz + softening);\n"
    "      const float pull = tile[k].mass * inverse * inverse * inverse;\n"
    "      ax += dx * pull; ay += dy * pull; az += dz * pull;\n"
    "    }\n"
    "    barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  }\n"
    "  if (i >= n) return;\n"
    "  Velocity v = velocity[i];\n"
    "  v.x += ax * dt; v.y += ay * dt; v.z += az * dt;\n"
    "  velocity[i] = v;\n"
    "  Body m = {me.x + v.x * dt, me.y + v.y * dt, me.z + v.z * dt, me.mass};\n"
    "  moved[i] = m;\n"
    "}\n";

/* Exits instead of returning a status, so it can be used in void functions. The call is evaluated
   once, and the do/while makes the macro a single statement. The trailing underscore keeps the
   local from hiding a caller's variable, as in CHECK(err). */
#define CHECK(call)                                                                   \
  do {                                                                                \
    cl_int status_ = (call);                                                          \
    if (status_ != CL_SUCCESS) {                                                      \
      fprintf(stderr, "%s failed at %s:%d: %d\n", #call, __FILE__, __LINE__, status_); \
      exit(1);                                                                        \
    }                                                                                 \
  } while (0)

/* main fills these three before it calls a setup function, and the helpers below use them without
   being passed them. The queue is made with default properties, so it runs commands in the order
   they are enqueued; the multi-step runs rely on that and pass no events. */
static cl_context context;
static cl_command_queue queue;
static cl_program program;

/* The corpus's hash for its inputs. */
static unsigned mix(unsigned x) {
  /* Each step can be undone (a shift-xor, or a multiplication by an odd number modulo 2^32), so
     different indexes give different hashes. Zero maps to zero. */
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

/* Does not return NULL: failure ends the program. A size of zero asks for one byte, since
   malloc(0) may return NULL and would look like a failure. */
static void* allocate(size_t bytes) {
  void* p = malloc(bytes ? bytes : 1);
  if (p == NULL) {
    fprintf(stderr, "out of memory\n");
    exit(1);
  }
  return p;
}

/* With `from`, the contents are copied while the buffer is created, so the host array stays
   separate and can serve as the reference later. Without it the contents are undefined until
   something writes them. Zero bytes become 4 because OpenCL refuses an empty buffer. */
static cl_mem buffer(size_t bytes, const void* from) {
  cl_int err;
  cl_mem m = clCreateBuffer(context, CL_MEM_READ_WRITE | (from ? CL_MEM_COPY_HOST_PTR : 0), bytes ? bytes : 4,
                            (void*)from, &err);
  CHECK(err);
  return m;
}

/* The read blocks, and on an in-order queue that also waits for the kernels enqueued before it. */
static void read_back(cl_mem m, size_t bytes, void* to) {
  CHECK(clEnqueueReadBuffer(queue, m, CL_TRUE, 0, bytes, to, 0, NULL, NULL));
}

/* Blocks until the data has been taken, so a caller may pass the address of a local variable. */
static void write_to(cl_mem m, size_t bytes, const void* from) {
  CHECK(clEnqueueWriteBuffer(queue, m, CL_TRUE, 0, bytes, from, 0, NULL, NULL));
}

/* Each call makes a new kernel object with its own arguments, even for a name already used; the
   tree reduction depends on this. */
static cl_kernel kernel(const char* name) {
  cl_int err;
  cl_kernel k = clCreateKernel(program, name, &err);
  CHECK(err);
  return k;
}

/* OpenCL copies the value during the call, so locals are fine as arguments. A buffer is passed as
   the address and size of its cl_mem handle, not of its data. */
static void arg(cl_kernel k, cl_uint i, size_t bytes, const void* value) { CHECK(clSetKernelArg(k, i, bytes, value)); }

/* Returns once the work is queued, not when it is done. Callers pass a global size that is a
   multiple of the local one in each dimension, so groups are full; the kernels' strides and
   barrier rounds count on that. */
static void enqueue(cl_kernel k, cl_uint dims, const size_t* global, const size_t* local) {
  CHECK(clEnqueueNDRangeKernel(queue, k, dims, NULL, global, local, 0, NULL, NULL));
}

/* Returns 1 so that a check can return it directly, which then becomes the exit status of the
   process. */
static int fail(const char* what, long long got, long long want, size_t at) {
  fprintf(stderr, "wrong result: %s at %zu: got %lld, want %lld\n", what, at, got, want);
  return 1;
}

/* Each kernel: set up, run (timed), check. */
typedef struct {
  /* Matched exactly against the first argument and printed in each timing line. */
  const char* name;
  /* Only printed. It is written by hand, so it has to be changed along with the size constant it
     describes. */
  const char* workload;
  /* Called once, outside the timing. It creates the buffers and kernels and keeps the host data
     that the check needs. */
  void (*setup)(void);
  /* Called repeats + 1 times on the same buffers, so whatever a kernel accumulates into must be
     reset here, or accounted for in the check. */
  void (*run)(void);
  /* Returns 0 if the output left by the last run matches the host's result, otherwise 1. */
  int (*check)(void);
} Bench;

/* --- stencil and transpose: 2048 x 2048 ints ---------------------------- */
enum { kSide = 2048 };
/* Input kept on the host so that the check can work out the expected result from it. */
static int* host_in;
/* These handles are shared by the benches, which works because a process sets up just one of them. */
static cl_mem d_in, d_out, d_aux;
static cl_kernel k_main, k_second;

static void setup_stencil(void) {
  host_in = allocate((size_t)kSide * kSide * sizeof(int));
  /* Values are 0 to 255 and the stencil's weights add up to 16, so an output is at most 4080. */
  for (size_t i = 0; i < (size_t)kSide * kSide; ++i) host_in[i] = (int)(mix((unsigned)i) % 256);
  d_in = buffer((size_t)kSide * kSide * sizeof(int), host_in);
  d_out = buffer((size_t)kSide * kSide * sizeof(int), NULL);
  k_main = kernel("stencil3x3");
  const int side = kSide;
  arg(k_main, 0, sizeof d_in, &d_in);
  arg(k_main, 1, sizeof d_out, &d_out);
  arg(k_main, 2, sizeof side, &side);
  arg(k_main, 3, sizeof side, &side);
}

static void run_stencil(void) {
  /* 128 x 128 groups, each writing a 16 x 16 tile from an 18 x 18 copy that includes a one-cell
     border. The 256 items share the 324 cells of the copy by striding, so items 0 to 67 load two
     cells and the others one. */
  const size_t global[2] = {kSide, kSide}, local[2] = {16, 16};
  enqueue(k_main, 2, global, local);
}

static int check_stencil(void) {
  int* out = allocate((size_t)kSide * kSide * sizeof(int));
  read_back(d_out, (size_t)kSide * kSide * sizeof(int), out);
  /* Checks 22 of the rows, in full. As 97 is 6 * 16 + 1, successive samples move one row down
     within a tile (row 0, then 1, then 2), so all 16 tile rows are covered, borders included. */
  for (int y = 0; y < kSide; y += 97)
    for (int x = 0; x < kSide; ++x) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int xx = x + dx, yy = y + dy;
          /* Cells outside the image count as zero, as in the kernel. At the corner (0, 0) four
             cells remain, with weights 4, 2, 2 and 1. */
          if (xx >= 0 && xx < kSide && yy >= 0 && yy < kSide)
            sum += (dx == 0 && dy == 0 ? 4 : dx == 0 || dy == 0 ? 2 : 1) * host_in[yy * kSide + xx];
        }
      if (out[y * kSide + x] != sum) return fail("stencil", out[y * kSide + x], sum, (size_t)y * kSide + x);
    }
  return 0;
}

static void setup_transpose(void) {
  host_in = allocate((size_t)kSide * kSide * sizeof(int));
  /* Every element has a different value, so an element that lands in the wrong place cannot go
     unnoticed. */
  for (size_t i = 0; i < (size_t)kSide * kSide; ++i) host_in[i] = (int)i;
  d_in = buffer((size_t)kSide * kSide * sizeof(int), host_in);
  d_out = buffer((size_t)kSide * kSide * sizeof(int), NULL);
  k_main = kernel("transpose");
  const int side = kSide;
  arg(k_main, 0, sizeof d_in, &d_in);
  arg(k_main, 1, sizeof d_out, &d_out);
  arg(k_main, 2, sizeof side, &side);
  arg(k_main, 3, sizeof side, &side);
}

static void run_transpose(void) {
  /* The second dimension is a quarter of the height because each item handles four rows of its 32
     x 32 tile, 8 apart: ly = 1 takes rows 1, 9, 17 and 25. The kernel multiplies the group number
     by 32, not by the local size of 8, to find the tile. */
  const size_t global[2] = {kSide, kSide / 4}, local[2] = {32, 8};
  enqueue(k_main, 2, global, local);
}

static int check_transpose(void) {
  int* out = allocate((size_t)kSide * kSide * sizeof(int));
  read_back(d_out, (size_t)kSide * kSide * sizeof(int), out);
  for (size_t y = 0; y < kSide; ++y)
    for (size_t x = 0; x < kSide; ++x)
      if (out[x * kSide + y] != host_in[y * kSide + x]) return fail("transpose", out[x * kSide + y], host_in[y * kSide + x], x * kSide + y);
  return 0;
}

/* --- reductions: 2^24 ints, 256 a block, at most 1024 blocks ------------- */
enum { kReduceN = 1 << 24, kReduceBlocks = 1024 };

/* Serves both reductions, whose kernels take the same arguments in the same order. The tree writes
   one partial sum per group to d_out; the shuffle form adds everything into its first element. */
static void setup_reduce(const char* name) {
  host_in = allocate(kReduceN * sizeof(int));
  /* Values run from -1000 to 1000. */
  for (int i = 0; i < kReduceN; ++i) host_in[i] = (int)(mix((unsigned)i) % 2001) - 1000;
  d_in = buffer(kReduceN * sizeof(int), host_in);
  d_out = buffer(kReduceBlocks * sizeof(int), NULL);
  k_main = kernel(name);
  const int n = kReduceN;
  arg(k_main, 0, sizeof d_in, &d_in);
  arg(k_main, 1, sizeof d_out, &d_out);
  arg(k_main, 2, sizeof n, &n);
}

static void setup_reduce_tree(void) {
  setup_reduce("reduce_tree");
  /* A second object of the same kernel, so that both argument sets stay in place between runs. It
     reads and writes d_out: its single group has loaded all the partial sums before the barrier,
     and item 0 alone then writes element 0. */
  k_second = kernel("reduce_tree");
  const int blocks = kReduceBlocks;
  arg(k_second, 0, sizeof d_out, &d_out);
  arg(k_second, 1, sizeof d_out, &d_out);
  arg(k_second, 2, sizeof blocks, &blocks);
}

static void run_reduce_tree(void) {
  /* 1024 groups of 256 items, so each item first adds 64 elements spaced 262144 apart; eight
     halving rounds, from stride 128 to 1, then bring the group's sum to item 0. The second pass is
     one group, whose items take 4 of the 1024 partial sums each. It must follow the first pass,
     which the in-order queue ensures. */
  const size_t global = kReduceBlocks * 256, local = 256, one = 256;
  enqueue(k_main, 1, &global, &local);
  enqueue(k_second, 1, &one, &local);
}

static void setup_reduce_shuffle(void) { setup_reduce("reduce_shuffle"); }

static void run_reduce_shuffle(void) {
  const int zero = 0;
  /* The groups add their sums into this element atomically, so a total left from the previous run
     would be counted again. The fill is part of the timed run. */
  CHECK(clEnqueueFillBuffer(queue, d_out, &zero, sizeof zero, 0, sizeof zero, 0, NULL, NULL));
  const size_t global = kReduceBlocks * 256, local = 256;
  enqueue(k_main, 1, &global, &local);
}

static int check_reduce(void) {
  int got = 0;
  /* Summed in 64 bits because the bound, 2^24 * 1000, does not fit an int. It is narrowed to int
     for the comparison, since the device's total is an int. */
  long long want = 0;
  read_back(d_out, sizeof got, &got);
  for (int i = 0; i < kReduceN; ++i) want += host_in[i];
  return got == (int)want ? 0 : fail("reduce", got, want, 0);
}

/* --- scan: 2^22 ints, 512 a block, the totals level by level ------------- */
enum { kScanN = 1 << 22 };
static cl_kernel k_add;
/* Starts at zero as a static and is counted up by setup_scan, which therefore must run only once. */
static int scan_levels;
/* Number of elements scanned at each level: 4194304, 8192 and 16 here. Dividing by 512 each time,
   an int count needs at most four levels, so eight entries are enough. */
static int scan_count[8];
/* Entry l receives one sum per block of level l, then becomes the input of level l + 1, which
   scans it in place. */
static cl_mem scan_total[8]; /* level 0's input is d_in, output d_out */

static void setup_scan(void) {
  host_in = allocate(kScanN * sizeof(int));
  for (int i = 0; i < kScanN; ++i) host_in[i] = (int)(mix((unsigned)i + 7u) % 19) - 9;
  d_in = buffer(kScanN * sizeof(int), host_in);
  d_out = buffer(kScanN * sizeof(int), NULL);
  k_main = kernel("scan_blocks");
  k_add = kernel("add_offsets");
  /* Adds levels until one block holds all the elements. The last level gets a totals buffer too,
     since the kernel writes its block's total regardless. */
  for (int n = kScanN;; n = (n + 511) / 512) {
    scan_count[scan_levels] = n;
    scan_total[scan_levels] = buffer((size_t)((n + 511) / 512) * sizeof(int), NULL);
    ++scan_levels;
    if (n <= 512) break;
  }
}

/* The way up scans each block of 512 on its own and leaves the block totals for the next level;
   the way down adds to each block the sum of all blocks before it. The scan is exclusive: 3 1 4 2
   in one block gives 0 3 4 8 and the total 10. */
static void run_scan(void) {
  const size_t local = 256;
  for (int l = 0; l < scan_levels; ++l) {
    /* Above level 0, input and output are the same buffer. This works because a group copies its
       512 elements to local memory, and passes a barrier, before it writes any back, and groups
       cover separate ranges. */
    cl_mem in = l == 0 ? d_in : scan_total[l - 1], out = l == 0 ? d_out : scan_total[l - 1];
    const int n = scan_count[l];
    /* 256 items per block of 512, as each item owns two elements. The count is rounded up, so the
       top level's 16 elements still get one full group; the kernel pads its input with zeros. */
    const size_t global = (size_t)((n + 511) / 512) * 256;
    arg(k_main, 0, sizeof in, &in);
    arg(k_main, 1, sizeof out, &out);
    arg(k_main, 2, sizeof scan_total[l], &scan_total[l]);
    arg(k_main, 3, sizeof n, &n);
    enqueue(k_main, 1, &global, &local);
  }
  /* Starts one below the top, whose single block needs no offset, and goes down. The order
     matters: scan_total[0] must have received its offsets from scan_total[1] before it is added to
     d_out. */
  for (int l = scan_levels - 2; l >= 0; --l) {
    cl_mem out = l == 0 ? d_out : scan_total[l - 1];
    const int n = scan_count[l];
    const size_t global = (size_t)((n + 511) / 512) * 256;
    arg(k_add, 0, sizeof out, &out);
    arg(k_add, 1, sizeof scan_total[l], &scan_total[l]);
    arg(k_add, 2, sizeof n, &n);
    enqueue(k_add, 1, &global, &local);
  }
}

static int check_scan(void) {
  int* out = allocate(kScanN * sizeof(int));
  read_back(d_out, kScanN * sizeof(int), out);
  int running = 0;
  for (int i = 0; i < kScanN; ++i) {
    /* Compared before host_in[i] is added, because the scan is exclusive: out[0] must be 0. */
    if (out[i] != running) return fail("scan", out[i], running, i);
    running += host_in[i];
  }
  return 0;
}

/* --- histogram: 2^24 bytes, 192 a block, at most 1024 blocks ------------- */
enum { kHistogramN = 1 << 24 };
static unsigned char* host_bytes;

static void setup_histogram(void) {
  host_bytes = allocate(kHistogramN);
  for (int i = 0; i < kHistogramN; ++i) {
    const unsigned h = mix((unsigned)i);
    /* Skewed on purpose of contention: about a quarter of the bytes spread over all 256 values,
       the rest fall in bins 0 to 7, so work-items often increment the same counters. */
    host_bytes[i] = (unsigned char)(h % 4 == 0 ? h >> 24 : (h >> 8) % 8);
  }
  d_in = buffer(kHistogramN, host_bytes);
  d_out = buffer(256 * sizeof(unsigned), NULL);
  k_main = kernel("histogram256");
  const int n = kHistogramN;
  arg(k_main, 0, sizeof d_in, &d_in);
  arg(k_main, 1, sizeof d_out, &d_out);
  arg(k_main, 2, sizeof n, &n);
}

static void run_histogram(void) {
  const unsigned zero = 0;
  /* The groups add their local bins to these, so counts from the previous run have to be cleared
     first. */
  CHECK(clEnqueueFillBuffer(queue, d_out, &zero, sizeof zero, 0, 256 * sizeof zero, 0, NULL, NULL));
  /* 196608 items over 2^24 bytes: the first 65536 items take 86 bytes, the others 85. As 192 does
     not divide 256, the kernel's loops over the bins also stride, and items 0 to 63 handle two
     bins each. */
  const size_t global = 1024 * 192, local = 192;
  enqueue(k_main, 1, &global, &local);
}

static int check_histogram(void) {
  unsigned got[256], want[256] = {0};
  read_back(d_out, sizeof got, got);
  for (int i = 0; i < kHistogramN; ++i) ++want[host_bytes[i]];
  for (int b = 0; b < 256; ++b)
    if (got[b] != want[b]) return fail("histogram", got[b], want[b], b);
  return 0;
}

/* --- bitonic: 2^20 ints in runs of 1024, 512 a block --------------------- */
enum { kSortN = 1 << 20 };

static void setup_sort(void) {
  host_in = allocate(kSortN * sizeof(int));
  /* Every 97th value is INT_MAX, which is also what the kernel pads short runs with, so real
     values equal to the padding get sorted too. The rest are -2500 to 2499. */
  for (int i = 0; i < kSortN; ++i) host_in[i] = i % 97 == 0 ? INT_MAX : (int)(mix((unsigned)i) % 5000) - 2500;
  d_in = buffer(kSortN * sizeof(int), host_in);
  d_out = buffer(kSortN * sizeof(int), NULL);
  k_main = kernel("bitonic_sort_runs");
  const int n = kSortN;
  arg(k_main, 0, sizeof d_in, &d_in);
  arg(k_main, 1, sizeof d_out, &d_out);
  arg(k_main, 2, sizeof n, &n);
}

static void run_sort(void) {
  /* Half as many items as elements, since each item compares one pair per step. With stride 4,
     item 5 gets i = 10 - 1 = 9 and j = 13; at size 8 that pair lies in a descending half, as 9 & 8
     is not zero. At size 1024 every pair is ascending, which leaves the run in order. */
  const size_t global = kSortN / 2, local = 512;
  enqueue(k_main, 1, &global, &local);
}

static int check_sort(void) {
  int* out = allocate(kSortN * sizeof(int));
  read_back(d_out, kSortN * sizeof(int), out);
  for (int base = 0; base < kSortN; base += 1024) {
    /* 64 bits, because a run holds ten or more INT_MAX values. */
    long long sum_in = 0, sum_out = 0;
    for (int i = base; i < base + 1024; ++i) {
      sum_in += host_in[i];
      sum_out += out[i];
      /* Order is checked within a run only; the runs are sorted separately and nothing is promised
         across their borders. */
      if (i > base && out[i - 1] > out[i]) return fail("bitonic order", out[i], out[i - 1], i);
    }
    if (sum_in != sum_out) return fail("bitonic sum of a run", sum_out, sum_in, base);
  }
  return 0;
}

/* --- bfs: 2^20 vertices from vertex 0, 256 a block ----------------------- */
enum { kBfsN = 1 << 20 };
/* The edges of vertex u are host_column[host_row[u]] up to, but not including,
   host_column[host_row[u + 1]], hence the extra entry in host_row. host_edges counts the edges
   while they are generated. */
static int *host_row, *host_column, host_edges;
static cl_mem d_row, d_column, d_level, d_frontier, d_next, d_next_size;

static void setup_bfs(void) {
  host_row = allocate((kBfsN + 1) * sizeof(int));
  host_column = allocate((size_t)kBfsN * 7 * sizeof(int));
  host_row[0] = 0;
  for (int u = 0; u < kBfsN; ++u) {
    /* Vertices 10, 21, 32 and so on have no outgoing edges; the others have 1 to 7, which the size
       of host_column allows for. */
    const int degree = u % 11 == 10 ? 0 : 1 + (int)(mix((unsigned)u * 3u + 1u) % 7);
    for (int k = 0; k < degree; ++k) host_column[host_edges++] = (int)(mix((unsigned)(u * 8 + k)) % kBfsN);
    host_row[u + 1] = host_edges;
  }
  d_row = buffer((kBfsN + 1) * sizeof(int), host_row);
  d_column = buffer((size_t)host_edges * sizeof(int), host_column);
  d_level = buffer(kBfsN * sizeof(int), NULL);
  /* One slot per vertex is enough for either frontier: the kernel's compare-and-exchange on the
     level lets a single item claim a vertex, so it is queued once even if several edges reach it. */
  d_frontier = buffer(kBfsN * sizeof(int), NULL);
  d_next = buffer(kBfsN * sizeof(int), NULL);
  d_next_size = buffer(sizeof(int), NULL);
  k_main = kernel("bfs_step");
  /* Arguments 0, 1, 2 and 6 stay the same; run_bfs sets 3, 4, 5 and 7 before each step. */
  arg(k_main, 0, sizeof d_row, &d_row);
  arg(k_main, 1, sizeof d_column, &d_column);
  arg(k_main, 2, sizeof d_level, &d_level);
  arg(k_main, 6, sizeof d_next_size, &d_next_size);
}

static void run_bfs(void) {
  const int unvisited = -1, zero = 0;
  /* The fill has to come before the write of level 0 for vertex 0, which it would otherwise
     overwrite. */
  CHECK(clEnqueueFillBuffer(queue, d_level, &unvisited, sizeof unvisited, 0, kBfsN * sizeof(int), 0, NULL, NULL));
  write_to(d_level, sizeof zero, &zero);
  write_to(d_frontier, sizeof zero, &zero);
  int size = 1;
  /* One step per depth, until a step finds no new vertices. A group collects up to 512 finds in
     local memory and reserves room for them in d_next with one atomic addition; further finds go
     to d_next one at a time. The order within a frontier can vary, but the levels do not. */
  for (int depth = 0; size > 0; ++depth) {
    CHECK(clEnqueueFillBuffer(queue, d_next_size, &zero, sizeof zero, 0, sizeof zero, 0, NULL, NULL));
    arg(k_main, 3, sizeof d_frontier, &d_frontier);
    arg(k_main, 4, sizeof size, &size);
    arg(k_main, 5, sizeof d_next, &d_next);
    arg(k_main, 7, sizeof depth, &depth);
    /* Rounded up to whole groups: a frontier of 1 gives 256 items and one of 257 gives 512. Items
       past the frontier's end find no work but still take part in the barriers. */
    const size_t local = 256, global = (size_t)(size + 255) / 256 * 256;
    enqueue(k_main, 1, &global, &local);
    /* The host needs the count to size the next step, so each depth waits for the device here. */
    read_back(d_next_size, sizeof size, &size);
    /* Only the handles change places, which is why the loop sets both arguments again. They may
       stay swapped after a run; the next one rewrites the first frontier entry in whichever buffer
       is then d_frontier. */
    const cl_mem swap = d_frontier;
    d_frontier = d_next;
    d_next = swap;
  }
}

static int check_bfs(void) {
  int* got = allocate(kBfsN * sizeof(int));
  int* want = allocate(kBfsN * sizeof(int));
  int* visit = allocate(kBfsN * sizeof(int));
  read_back(d_level, kBfsN * sizeof(int), got);
  for (int i = 0; i < kBfsN; ++i) want[i] = -1;
  want[0] = 0;
  visit[0] = 0;
  /* A plain queue-based search. `want` also marks visited vertices, so none enters `visit` twice
     and the array cannot overflow. Vertices out of reach keep -1, as on the device. */
  for (int head = 0, tail = 1; head < tail; ++head)
    for (int e = host_row[visit[head]]; e < host_row[visit[head] + 1]; ++e)
      if (want[host_column[e]] < 0) {
        want[host_column[e]] = want[visit[head]] + 1;
        visit[tail++] = host_column[e];
      }
  for (int i = 0; i < kBfsN; ++i)
    if (got[i] != want[i]) return fail("bfs level", got[i], want[i], i);
  return 0;
}

/* --- nbody: 8192 bodies, 128 a block ------------------------------------- */
enum { kBodies = 8192 };

static void setup_nbody(void) {
  float* bodies = allocate(kBodies * 4 * sizeof(float));
  for (int i = 0; i < kBodies; ++i) {
    const unsigned h = mix((unsigned)i);
    /* Coordinates run from -5.00 to 4.99, each from different bits of the hash, and masses from
       0.5 to 2.0. The four floats per body match the kernel's Body layout. */
    bodies[4 * i] = (float)(h % 1000) / 100.0f - 5.0f;
    bodies[4 * i + 1] = (float)((h >> 10) % 1000) / 100.0f - 5.0f;
    bodies[4 * i + 2] = (float)((h >> 20) % 1000) / 100.0f - 5.0f;
    bodies[4 * i + 3] = 0.5f + (float)(h % 7) / 4.0f;
  }
  d_in = buffer(kBodies * 4 * sizeof(float), bodies);
  d_out = buffer(kBodies * 4 * sizeof(float), NULL);
  float* velocity = calloc(kBodies * 3, sizeof(float));
  /* Three packed floats per body, like the kernel's Velocity. The kernel updates this buffer in
     place and nothing resets it, so velocities grow from run to run. */
  d_aux = buffer(kBodies * 3 * sizeof(float), velocity);
  k_main = kernel("nbody_step");
  const int n = kBodies;
  /* check_nbody repeats both values as literal 0.01, so a change here has to be made there too. */
  const float dt = 0.01f, softening = 0.01f;
  arg(k_main, 0, sizeof d_in, &d_in);
  arg(k_main, 1, sizeof d_out, &d_out);
  arg(k_main, 2, sizeof d_aux, &d_aux);
  arg(k_main, 3, sizeof n, &n);
  arg(k_main, 4, sizeof dt, &dt);
  arg(k_main, 5, sizeof softening, &softening);
}

/* Counts the runs, the warm-up included, because the velocity that the check expects depends on
   it. */
static int nbody_steps;

static void run_nbody(void) {
  ++nbody_steps;
  /* 64 groups, each passing over all the bodies in 64 tiles of 128. The barrier at the end of a
     tile keeps items from loading the next one while others still read the current one. */
  const size_t global = kBodies, local = 128;
  enqueue(k_main, 1, &global, &local);
}

static int check_nbody(void) {
  /* Every run moves the same bodies, each run's velocity a * dt more than
   * the last, from rest: a sample against the host's step, within a
   * tolerance, since a device may contract or reorder. */
  float* bodies = allocate(kBodies * 4 * sizeof(float));
  float* moved = allocate(kBodies * 4 * sizeof(float));
  read_back(d_in, kBodies * 4 * sizeof(float), bodies);
  read_back(d_out, kBodies * 4 * sizeof(float), moved);
  /* Samples 17 bodies, since each costs a pass over all 8192. */
  for (int i = 0; i < kBodies; i += 509) {
    double a[3] = {0, 0, 0};
    for (int j = 0; j < kBodies; ++j) {
      const double d[3] = {bodies[4 * j] - bodies[4 * i], bodies[4 * j + 1] - bodies[4 * i + 1],
                           bodies[4 * j + 2] - bodies[4 * i + 2]};
      /* The body itself is included, as in the kernel: its distance is zero, so it adds no pull,
         and the softening term keeps the division finite. */
      const double inverse = 1.0 / sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + 0.01);
      for (int c = 0; c < 3; ++c) a[c] += d[c] * bodies[4 * j + 3] * inverse * inverse * inverse;
    }
    for (int c = 0; c < 3; ++c) {
      /* The positions in d_in never change, so neither does the acceleration a: after k runs the
         velocity is k * a * dt, and the last run moves a body by that times dt. With one timed
         run, k is 2. */
      const double want = bodies[4 * i + c] + nbody_steps * a[c] * 0.01 * 0.01, got = moved[4 * i + c];
      /* The tolerance is 0.001 for coordinates up to 1 in size and relative beyond that. */
      if (fabs(got - want) > 1e-3 * fmax(1.0, fabs(want)))
        return fail("nbody position (x 1e6)", (long long)(got * 1e6), (long long)(want * 1e6), i);
    }
  }
  return 0;
}

/* The command line and the usage text both read this table, so a new bench needs just a row here. */
static const Bench kBenches[] = {
    {"stencil", "2048x2048", setup_stencil, run_stencil, check_stencil},
    {"transpose", "2048x2048", setup_transpose, run_transpose, check_transpose},
    {"reduce_tree", "16777216", setup_reduce_tree, run_reduce_tree, check_reduce},
    {"reduce_shuffle", "16777216", setup_reduce_shuffle, run_reduce_shuffle, check_reduce},
    {"scan", "4194304", setup_scan, run_scan, check_scan},
    {"histogram", "16777216", setup_histogram, run_histogram, check_histogram},
    {"bitonic", "1048576", setup_sort, run_sort, check_sort},
    {"bfs", "1048576", setup_bfs, run_bfs, check_bfs},
    {"nbody", "8192", setup_nbody, run_nbody, check_nbody},
};

int main(int argc, char** argv) {
  const Bench* bench = NULL;
  /* Without an argument the loop does not run and bench stays NULL, which leads to the usage
     message. */
  for (size_t i = 0; argc > 1 && i < sizeof kBenches / sizeof kBenches[0]; ++i)
    if (strcmp(argv[1], kBenches[i].name) == 0) bench = &kBenches[i];
  /* atoi gives 0 for text that is not a number, so that is turned down below along with zero and
     negative counts. */
  const int repeats = argc > 2 ? atoi(argv[2]) : 1;
  if (bench == NULL || repeats <= 0) {
    fprintf(stderr, "usage: %s KERNEL [repeats [platform]]\nkernels:", argv[0]);
    for (size_t i = 0; i < sizeof kBenches / sizeof kBenches[0]; ++i) fprintf(stderr, " %s", kBenches[i].name);
    fprintf(stderr, "\n");
    return 2;
  }

  /* An empty name is part of any platform name, so it selects the first. The function reports its
     own errors. */
  cl_device_id device = opencl_cpu_device(argc > 3 ? argv[3] : "");
  if (device == NULL) return 1;
  cl_int err;
  context = clCreateContext(NULL, 1, &device, NULL, NULL, &err);
  CHECK(err);
  queue = clCreateCommandQueueWithProperties(context, device, NULL, &err);
  CHECK(err);
  program = clCreateProgramWithSource(context, 1, &kSource, NULL, &err);
  CHECK(err);
  /* Not wrapped in CHECK, so that the compiler's log can be printed before leaving. */
  if (clBuildProgram(program, 1, &device, "-cl-std=CL3.0", NULL, NULL) != CL_SUCCESS) {
    char log[16384];
    clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, sizeof log, log, NULL);
    fprintf(stderr, "build failed:\n%s\n", log);
    return 1;
  }
  bench->setup();
  for (int run = -1; run < repeats; ++run) { /* run -1 is the warm-up */
    const double start = now_ms();
    bench->run();
    /* Enqueueing returns before the kernels have finished; without this wait the time would cover
       little more than submission. */
    CHECK(clFinish(queue));
    const double elapsed = now_ms() - start;
    if (run >= 0) printf("%s %s : %.3f ms\n", bench->name, bench->workload, elapsed);
  }
  return bench->check();
}
