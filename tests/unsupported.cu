// Each case uses one feature the CPU backend does not offer; built alone
// (-DCASE=name), it must fail to compile with a message that names the
// feature (tests/CMakeLists.txt).
#include <cuda.h>
#include <cuda_runtime.h>

#if CASE_texture_object
__global__ void fetch(cudaTextureObject_t t, float* out) { out[0] = tex2D<float>(t, 0.5f, 0.5f); }
#elif CASE_texture_description
void describe() {
  cudaTextureDesc desc;
  (void)desc;
}
#elif CASE_texture_reference_binding
void bind(const float* p) { cudaBindTexture(nullptr, p, sizeof(float)); }
#elif CASE_array
void array() {
  cudaArray_t a = nullptr;
  cudaMallocArray(&a, nullptr, 16, 16);
}
#elif CASE_graph
void graph() {
  cudaGraph_t g = nullptr;
  cudaGraphCreate(&g, 0);
}
#elif CASE_capture
void capture(cudaStream_t s) { cudaStreamBeginCapture(s, 0); }
#elif CASE_peer
void peer(void* a, const void* b) { cudaMemcpyPeer(a, 1, b, 0, 16); }
#elif CASE_ipc
void ipc(void* p) {
  cudaIpcMemHandle_t handle;
  cudaIpcGetMemHandle(&handle, p);
}
#elif CASE_driver_module
void module() {
  void* m = nullptr;
  cuModuleLoad(&m, "kernels.cubin");
}
#endif
