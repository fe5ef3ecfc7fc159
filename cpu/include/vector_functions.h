// The vector types and their make_ functions, which programs may include by
// name; the runtime's header has them too.
#pragma once

#include "cudacpu/vector_types.h"
