// Generated kernels (generate.py, a fixed set of seeds chosen at configure
// time) on the lanes against the scalar path: each kernel runs both ways at
// every geometry below, and every byte of its six outputs must agree. A
// mismatch names the seed and prints the kernel's source; a kernel that
// faults ends the process, and the last "seed N runs" line before the fault
// report names it.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "device.h"
#include "generated.h"

#define LANES_GEN_UNIT(name) lanes_gen::Unit lanes_gen_unit_##name();
#include "lanes_gen_units.inc"
#undef LANES_GEN_UNIT

namespace {

constexpr unsigned kBuiltWidth = CUDACPU_LANE_WIDTH;  // 0: built without lanes

struct NamedUnit {
  const char* name;
  lanes_gen::Unit (*get)();
};

void PrintTo(const NamedUnit& unit, std::ostream* os) { *os << unit.name; }

const NamedUnit kUnits[] = {
#define LANES_GEN_UNIT(name) {#name, lanes_gen_unit_##name},
#include "lanes_gen_units.inc"
#undef LANES_GEN_UNIT
};

// Element counts that no W divides; blocks that are multiples of 16 and
// blocks that are not, a 2-D/3-D block whose rows are narrower than 16 but
// not than 4 (its groups span rows), more threads than elements, and fewer
// (grid-stride loops go round, kernels of one element per thread leave some
// unwritten).
struct Geometry {
  int n;
  dim3 grid, block;
};
const Geometry kGeometries[] = {
    {301, dim3(2), dim3(64)},
    {301, dim3(3), dim3(37)},
    {77, dim3(2, 2), dim3(19, 2, 2)},
    {301, dim3(1), dim3(320)},
};
// And for kernels whose threads cooperate, 2-D and 3-D blocks whose rows are
// narrower than W, whose groups span rows: warps of 32 then meet across
// rows, and the last warp of a block may be partial.
const Geometry kNarrowGeometries[] = {
    {77, dim3(3, 2), dim3(4, 4)},
    {301, dim3(2), dim3(8, 8)},
    {301, dim3(3), dim3(8, 4, 2)},
    {77, dim3(2, 2), dim3(2, 8)},
};

std::string Describe(const Geometry& g) {
  return "n = " + std::to_string(g.n) + ", grid (" + std::to_string(g.grid.x) + "," + std::to_string(g.grid.y) +
         "," + std::to_string(g.grid.z) + ") block (" + std::to_string(g.block.x) + "," +
         std::to_string(g.block.y) + "," + std::to_string(g.block.z) + ") on " +
         std::to_string(cudacpu::worker_count()) + " workers";
}

// Inputs from the seed alone (splitmix64), so that a seed reproduces its run
// on any machine: small values, any bits, and each type's extremes.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

template <typename T>
std::vector<T> Values(Random& r, std::size_t count) {
  std::vector<T> v(count);
  for (T& x : v) {
    const std::uint64_t bits = r.next();
    if constexpr (std::is_floating_point_v<T>) {
      // Finite values only: NaNs are left to the kernels to make.
      const T special[] = {T(0), -T(0), T(1), T(-0.5), std::numeric_limits<T>::denorm_min(), T(1e6)};
      x = bits % 8 == 0 ? special[(bits >> 8) % 6] : T(static_cast<double>(bits >> 11) / 9007199254740992.0 * 200 - 100);
    } else {
      const T special[] = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T(0), T(-1), T(1)};
      switch (bits % 4) {
        case 0: x = special[(bits >> 8) % 5]; break;
        case 1: x = static_cast<T>(bits >> 8); break;
        default: x = static_cast<T>(static_cast<std::int64_t>((bits >> 8) % 41) - 20); break;
      }
    }
  }
  return v;
}

std::vector<std::int32_t> Permutation(Random& r, int n) {
  std::vector<std::int32_t> p(n);
  for (int i = 0; i < n; ++i) p[i] = i;
  for (int i = n - 1; i > 0; --i) std::swap(p[i], p[r.next() % static_cast<std::uint64_t>(i + 1)]);
  return p;
}

// A device buffer of exactly its elements, so that its guard page follows
// the last one.
template <typename T>
struct DeviceArray {
  T* data = nullptr;
  std::size_t count;
  explicit DeviceArray(const std::vector<T>& init) : count(init.size()) {
    EXPECT_EQ(cudaMalloc(&data, count * sizeof(T)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(data, init.data(), count * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
  }
  DeviceArray(const DeviceArray&) = delete;
  ~DeviceArray() { cudaFree(data); }
  std::vector<T> Read() const {
    std::vector<T> host(count);
    EXPECT_EQ(cudaMemcpy(host.data(), data, count * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
  }
};

// One kernel's buffers at one element count.
struct Buffers {
  DeviceArray<std::int8_t> in8;
  DeviceArray<std::int16_t> in16;
  DeviceArray<std::int32_t> in32;
  DeviceArray<std::int64_t> in64;
  DeviceArray<float> inf;
  DeviceArray<double> ind;
  DeviceArray<std::int32_t> perm;
  DeviceArray<std::uint8_t> out8;
  DeviceArray<std::uint16_t> out16;
  DeviceArray<std::uint32_t> out32;
  DeviceArray<std::uint64_t> out64;
  DeviceArray<float> outf;
  DeviceArray<double> outd;

  Buffers(Random& r, int n)
      : in8(Values<std::int8_t>(r, 4 * n)), in16(Values<std::int16_t>(r, 4 * n)),
        in32(Values<std::int32_t>(r, 4 * n)), in64(Values<std::int64_t>(r, 4 * n)), inf(Values<float>(r, 4 * n)),
        ind(Values<double>(r, 4 * n)), perm(Permutation(r, n)), out8(std::vector<std::uint8_t>(4 * n)),
        out16(std::vector<std::uint16_t>(4 * n)), out32(std::vector<std::uint32_t>(4 * n)),
        out64(std::vector<std::uint64_t>(4 * n)), outf(std::vector<float>(4 * n)),
        outd(std::vector<double>(4 * n)) {}
};

// What one run wrote, every output byte.
struct Written {
  std::vector<std::uint8_t> out8;
  std::vector<std::uint16_t> out16;
  std::vector<std::uint32_t> out32;
  std::vector<std::uint64_t> out64;
  std::vector<float> outf;
  std::vector<double> outd;
  cudacpu::LaunchRecord launch;
};

Written RunOnce(const lanes_gen::Generated& k, Buffers& b, const Geometry& g, int p, bool lanes) {
  cudacpu::Device::get().use_lanes(lanes);
  const auto clear = [](auto& out) { EXPECT_EQ(cudaMemset(out.data, 0, out.count * sizeof(*out.data)), cudaSuccess); };
  clear(b.out8), clear(b.out16), clear(b.out32), clear(b.out64), clear(b.outf), clear(b.outd);
  int n = g.n;
  void* args[] = {&b.in8.data,  &b.in16.data,  &b.in32.data,  &b.in64.data, &b.inf.data, &b.ind.data, &b.perm.data,
                  &b.out8.data, &b.out16.data, &b.out32.data, &b.out64.data, &b.outf.data, &b.outd.data, &n, &p};
  EXPECT_EQ(cudaLaunchKernel(k.kernel, g.grid, g.block, args, 0, nullptr), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<cudacpu::LaunchRecord> log = cudacpu::recent_launches();
  return {b.out8.Read(), b.out16.Read(), b.out32.Read(), b.out64.Read(), b.outf.Read(), b.outd.Read(),
          log.empty() ? cudacpu::LaunchRecord{} : log.back()};
}

// The first element whose bytes differ, or -1. Two NaNs count as equal:
// which of two NaN operands an operation keeps is the compiler's choice.
template <typename T>
long FirstDifference(const std::vector<T>& a, const std::vector<T>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(T)) == 0) continue;
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    }
    return static_cast<long>(i);
  }
  return -1;
}

template <typename T>
std::string Show(T x) {
  std::ostringstream s;
  s.precision(std::numeric_limits<T>::max_digits10);
  s << +x;
  return s.str();
}

template <typename T>
bool Same(const char* array, const std::vector<T>& scalar, const std::vector<T>& lanes, std::string* why) {
  const long i = FirstDifference(scalar, lanes);
  if (i < 0) return true;
  *why = std::string(array) + "[" + std::to_string(i) + "] is " + Show(scalar[i]) + " on the scalar path but " +
         Show(lanes[i]) + " on the lanes";
  return false;
}

class GeneratedKernels : public testing::TestWithParam<NamedUnit> {};

TEST_P(GeneratedKernels, WriteTheSameBytesOnTheLanesAsOnTheScalarPath) {
  const lanes_gen::Unit unit = GetParam().get();
  std::map<std::string, int> paths;  // the lane runs' paths at full groups, counted
  std::vector<Geometry> geometries(std::begin(kGeometries), std::end(kGeometries));
  if (unit.cooperate) geometries.insert(geometries.end(), std::begin(kNarrowGeometries), std::end(kNarrowGeometries));
  for (std::size_t k = 0; k < unit.count; ++k) {
    const lanes_gen::Generated& kernel = unit.kernels[k];
    std::printf("seed %u runs\n", kernel.seed);
    std::fflush(stdout);
    std::string path;  // the lanes', or the first other path a block of a full group took
    for (std::size_t gi = 0; gi < geometries.size(); ++gi) {
      const Geometry& g = geometries[gi];
      Random r{kernel.seed * 0x100000001b3ULL + gi};
      Buffers buffers(r, g.n);
      const int p = static_cast<int>(r.next() % 200) - 100;
      const Written scalar = RunOnce(kernel, buffers, g, p, false);
      const Written lanes = RunOnce(kernel, buffers, g, p, true);
      if (g.block.x * g.block.y * g.block.z >= 16 && (path.empty() || path.rfind("lanes", 0) == 0)) {
        const std::string& took = lanes.launch.path;
        path = took.rfind("lanes", 0) == 0 ? took : took + " at " + Describe(g);
      }
      std::string why;
      if (!(Same("out8", scalar.out8, lanes.out8, &why) && Same("out16", scalar.out16, lanes.out16, &why) &&
            Same("out32", scalar.out32, lanes.out32, &why) && Same("out64", scalar.out64, lanes.out64, &why) &&
            Same("outf", scalar.outf, lanes.outf, &why) && Same("outd", scalar.outd, lanes.outd, &why))) {
        ADD_FAILURE() << "seed " << kernel.seed << " (" << kernel.name << "), " << Describe(g) << ", p = " << p
                      << ": " << why << "; the lanes took " << lanes.launch.path
                      << "\nThe kernel, as tests/lanes_gen/generate.py --unit one --first-seed " << kernel.seed
                      << " --count 1 --out FILE writes it:\n"
                      << kernel.source;
        break;
      }
    }
    std::printf("seed %u: %s\n", kernel.seed, path.c_str());
    const bool took_lanes = path.rfind("lanes", 0) == 0;
    ++paths[took_lanes ? std::string("lanes") : path];
    // Everything the generator writes is meant to run in lanes, and a kernel
    // left scalar would compare the scalar path with itself.
    if (kBuiltWidth != 0 && !took_lanes) {
      ADD_FAILURE() << "seed " << kernel.seed << " (" << kernel.name << ") ran " << path
                    << " at full groups\nThe kernel:\n"
                    << kernel.source;
    }
  }
  std::printf("%zu kernels; at blocks of 16 threads or more the lanes run took:\n", unit.count);
  for (const auto& [path, count] : paths) std::printf("  %4d  %s\n", count, path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Seeds, GeneratedKernels, testing::ValuesIn(kUnits),
                         [](const testing::TestParamInfo<NamedUnit>& info) { return std::string(info.param.name); });

}  // namespace
