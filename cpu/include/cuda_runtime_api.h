// The runtime's C API, which programs include by name; here one header has
// it all.
#pragma once

#include "cuda_runtime.h"
