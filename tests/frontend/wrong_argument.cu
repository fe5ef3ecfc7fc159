// A launch whose argument the kernel cannot take: the compiler's message
// must name this file and the launch's line (the test reads the line from
// the marker).
__global__ void fill(int* out, int value) { out[threadIdx.x] = value; }

template <typename T>
__global__ void scale(T* out, T factor) { out[threadIdx.x] *= factor; }

int main() {
  int* d = nullptr;
  cudaMalloc(&d, 64 * sizeof(int));
  scale<<<1, 64>>>(d, 2);
  fill<<<1, 64>>>(d, "seven");  // the error
  return 0;
}
