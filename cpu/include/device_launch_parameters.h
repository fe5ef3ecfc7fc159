// The built-in indices and warpSize, which programs include by name; they
// come with the runtime's header (cudacpu/thread_state.h).
#pragma once

#include "cuda_runtime.h"
