// A histogram of the program's own memory, registered and read by the
// kernel through its device pointer, in rounds on one stream: after each
// round a host function checks the round's counts and the stream's
// callback prepares the next round's input, in the stream's order. The
// device's heap is raised first for the kernel's scratch space.
#include <cuda_runtime.h>

#include <cstdio>
#include <vector>

#include "check.cuh"

constexpr int kBins = 16;

__global__ void histogram(const unsigned* in, int n, unsigned* bins) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) atomicAdd(&bins[in[i] % kBins], 1u);
}

struct Round {
  std::vector<unsigned>* input;
  unsigned* bins;  // mapped: the kernel's counts, read here
  int round = 0;
  int wrong = 0;   // rounds whose counts the host did not expect
  int checked = 0;
};

// The counts of the round just done, against the host's own.
void check_round(void* user) {
  Round* r = static_cast<Round*>(user);
  unsigned expected[kBins] = {};
  for (unsigned v : *r->input) ++expected[v % kBins];
  for (int b = 0; b < kBins; ++b) {
    if (r->bins[b] != expected[b]) {
      ++r->wrong;
      break;
    }
  }
  ++r->checked;
}

// The next round's input and empty counts, once the round is checked.
void CUDART_CB next_round(cudaStream_t, cudaError_t status, void* user) {
  Round* r = static_cast<Round*>(user);
  if (status != cudaSuccess) ++r->wrong;
  ++r->round;
  for (size_t i = 0; i < r->input->size(); ++i) (*r->input)[i] = static_cast<unsigned>(i * (r->round + 3) + r->round);
  for (int b = 0; b < kBins; ++b) r->bins[b] = 0;
}

int main() {
  const int n = 10000, threads = 128, rounds = 3;
  size_t heap = 0;
  CHECK(cudaDeviceSetLimit(cudaLimitMallocHeapSize, size_t{64} << 20));
  CHECK(cudaDeviceGetLimit(&heap, cudaLimitMallocHeapSize));
  int can_register = 0;
  CHECK(cudaDeviceGetAttribute(&can_register, cudaDevAttrHostRegisterSupported, 0));

  std::vector<unsigned> input(n);
  std::vector<unsigned> counts(kBins, 0);
  CHECK(cudaHostRegister(input.data(), n * sizeof(unsigned), cudaHostRegisterMapped));
  CHECK(cudaHostRegister(counts.data(), kBins * sizeof(unsigned), cudaHostRegisterMapped));
  unsigned *d_input = nullptr, *d_bins = nullptr;
  CHECK(cudaHostGetDevicePointer(&d_input, input.data(), 0));
  CHECK(cudaHostGetDevicePointer(&d_bins, counts.data(), 0));

  Round r{&input, counts.data()};
  next_round(nullptr, cudaSuccess, &r);
  cudaStream_t stream;
  CHECK(cudaStreamCreate(&stream));
  for (int i = 0; i < rounds; ++i) {
    histogram<<<(n + threads - 1) / threads, threads, 0, stream>>>(d_input, n, d_bins);
    CHECK(cudaGetLastError());
    CHECK(cudaLaunchHostFunc(stream, check_round, &r));
    CHECK(cudaStreamAddCallback(stream, next_round, &r, 0));
  }
  CHECK(cudaStreamSynchronize(stream));
  CHECK(cudaStreamDestroy(stream));
  CHECK(cudaHostUnregister(input.data()));
  CHECK(cudaHostUnregister(counts.data()));

  std::printf("rounds checked: %d, wrong: %d; heap: %zu MiB; host registration: %s\n", r.checked, r.wrong,
              heap >> 20, can_register ? "yes" : "no");
  const bool pass = r.checked == rounds && r.wrong == 0 && heap == size_t{64} << 20;
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}
