// Every header of the machinery includes this first. They are the CPU
// backend's own: outside code reaches the backend through <cuda_runtime.h>,
// and a test of the machinery asks for it by linking cudacpu_internals.
#pragma once

#ifndef CUDACPU_MACHINERY
#error "a private header of the CPU backend: include <cuda_runtime.h>, or link cudacpu_internals in a test of the machinery"
#endif
