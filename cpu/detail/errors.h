// The runtime's names and texts for its error codes, and the last error of
// each host thread.
#pragma once

#include "private.h"

#include "cudacpu/types.h"

namespace cudacpu {

const char* error_name(cudaError_t error);
const char* error_string(cudaError_t error);

// Remembers a failure for the calling thread; returns error. A success
// leaves an earlier failure in place: the runtime keeps it until it is read.
// cudaErrorNotReady, a query's answer, is not kept.
cudaError_t remember(cudaError_t error);
// The calling thread's last failure, or cudaSuccess; take also clears it.
cudaError_t take_last_error();
cudaError_t peek_last_error();

}  // namespace cudacpu
