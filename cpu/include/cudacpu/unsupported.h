// What the CPU backend does not offer, each a compile error that names the
// feature where a program uses it, rather than an undeclared name: the calls
// of legacy texture and surface references (which nvcc 13 has removed),
// texture and surface objects and the arrays behind them, CUDA graphs and
// stream capture, multi-device and peer copies, and IPC (cuda.h adds the
// driver API beyond cudacpu/driver.h). Declaring a handle compiles; calling, or making
// an object of a description type, does not. A launch from device code
// (dynamic parallelism) is refused when it runs, with a line that says so.
#pragma once

#include "cudacpu/types.h"

namespace cudacpu {
// False for every argument list, but only once a call instantiates it.
template <typename...>
inline constexpr bool unsupported = false;
}  // namespace cudacpu

#define CUDACPU_UNSUPPORTED_CALL(returns, name, feature)                                                         \
  template <typename... A>                                                                                     \
  returns name(A&&...) {                                                                                       \
    static_assert(::cudacpu::unsupported<A...>, #name ": " feature " is not supported by the CPU backend");     \
    return returns();                                                                                          \
  }
// A device function that may be given its result type: tex2D<float>(...).
#define CUDACPU_UNSUPPORTED_FETCH(name, feature)                                                                \
  template <typename T = void, typename... A>                                                                  \
  T name(A&&...) {                                                                                             \
    static_assert(::cudacpu::unsupported<T, A...>, #name ": " feature " is not supported by the CPU backend");  \
    return T();                                                                                                \
  }
// A type whose objects cannot be made: cudaTextureDesc desc; fails.
#define CUDACPU_UNSUPPORTED_TYPE(name, feature)                                                                  \
  template <int = 0>                                                                                           \
  struct cudacpu_unsupported_##name {                                                                          \
    static_assert(::cudacpu::unsupported<cudacpu_unsupported_##name>,                                          \
                  #name ": " feature " is not supported by the CPU backend");                                  \
  };                                                                                                           \
  typedef cudacpu_unsupported_##name<> name;

#define CUDACPU_TEXTURE_REFERENCES "legacy texture and surface references (removed in CUDA 12)"
#define CUDACPU_TEXTURES "texture and surface objects, and the CUDA arrays behind them,"
#define CUDACPU_GRAPHS "CUDA graphs and stream capture"
#define CUDACPU_PEERS "multi-device work and peer copies (this backend has one device)"
#define CUDACPU_IPC "interprocess communication (IPC)"

// texture<> and surface<> themselves are left undeclared, as nvcc 13 leaves
// them: a program may name its own things so.
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaBindTexture, CUDACPU_TEXTURE_REFERENCES)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaBindTexture2D, CUDACPU_TEXTURE_REFERENCES)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaBindTextureToArray, CUDACPU_TEXTURE_REFERENCES)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaUnbindTexture, CUDACPU_TEXTURE_REFERENCES)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaBindSurfaceToArray, CUDACPU_TEXTURE_REFERENCES)

typedef unsigned long long cudaTextureObject_t;
typedef unsigned long long cudaSurfaceObject_t;
struct cudaArray;
typedef cudaArray* cudaArray_t;
typedef const cudaArray* cudaArray_const_t;
struct cudaMipmappedArray;
typedef cudaMipmappedArray* cudaMipmappedArray_t;
CUDACPU_UNSUPPORTED_TYPE(cudaResourceDesc, CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_TYPE(cudaTextureDesc, CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_TYPE(cudaChannelFormatDesc, CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaCreateTextureObject, CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaDestroyTextureObject, CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaCreateSurfaceObject, CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaDestroySurfaceObject, CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaMallocArray, CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaMalloc3DArray, CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaMallocMipmappedArray, CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaFreeArray, CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaMemcpy2DToArray, CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaMemcpy2DFromArray, CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaMemcpy3D, CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_FETCH(cudaCreateChannelDesc, CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_FETCH(tex1Dfetch, "texture fetches: " CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_FETCH(tex1D, "texture fetches: " CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_FETCH(tex2D, "texture fetches: " CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_FETCH(tex3D, "texture fetches: " CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_FETCH(tex1DLayered, "texture fetches: " CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_FETCH(tex2DLayered, "texture fetches: " CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_FETCH(texCubemap, "texture fetches: " CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_FETCH(surf1Dread, "surface accesses: " CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_FETCH(surf2Dread, "surface accesses: " CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_FETCH(surf3Dread, "surface accesses: " CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_FETCH(surf1Dwrite, "surface accesses: " CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_FETCH(surf2Dwrite, "surface accesses: " CUDACPU_TEXTURES)
CUDACPU_UNSUPPORTED_FETCH(surf3Dwrite, "surface accesses: " CUDACPU_TEXTURES)

struct CUgraph_st;
typedef CUgraph_st* cudaGraph_t;
struct CUgraphExec_st;
typedef CUgraphExec_st* cudaGraphExec_t;
struct CUgraphNode_st;
typedef CUgraphNode_st* cudaGraphNode_t;
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaGraphCreate, CUDACPU_GRAPHS)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaGraphDestroy, CUDACPU_GRAPHS)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaGraphInstantiate, CUDACPU_GRAPHS)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaGraphLaunch, CUDACPU_GRAPHS)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaGraphExecDestroy, CUDACPU_GRAPHS)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaGraphAddKernelNode, CUDACPU_GRAPHS)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaGraphAddMemcpyNode, CUDACPU_GRAPHS)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaStreamBeginCapture, CUDACPU_GRAPHS)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaStreamEndCapture, CUDACPU_GRAPHS)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaStreamIsCapturing, CUDACPU_GRAPHS)

CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaMemcpyPeer, CUDACPU_PEERS)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaMemcpyPeerAsync, CUDACPU_PEERS)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaDeviceCanAccessPeer, CUDACPU_PEERS)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaDeviceEnablePeerAccess, CUDACPU_PEERS)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaDeviceDisablePeerAccess, CUDACPU_PEERS)

CUDACPU_UNSUPPORTED_TYPE(cudaIpcMemHandle_t, CUDACPU_IPC)
CUDACPU_UNSUPPORTED_TYPE(cudaIpcEventHandle_t, CUDACPU_IPC)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaIpcGetMemHandle, CUDACPU_IPC)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaIpcOpenMemHandle, CUDACPU_IPC)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaIpcCloseMemHandle, CUDACPU_IPC)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaIpcGetEventHandle, CUDACPU_IPC)
CUDACPU_UNSUPPORTED_CALL(cudaError_t, cudaIpcOpenEventHandle, CUDACPU_IPC)
