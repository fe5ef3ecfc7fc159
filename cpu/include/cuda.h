// The driver API's header, which programs include for its version and
// types, and for the few driver entry points they commonly call; anything
// else of the driver API is not declared, and a call of it does not compile.
#pragma once

#include "cuda_runtime.h"

#define CUDA_VERSION 13000
