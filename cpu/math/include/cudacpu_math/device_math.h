// The device library's math, as plain host functions. Usable from any host
// code, including a CUDA build's, as the reference for the device's results.
#pragma once

namespace cudacpu {

// The device's accurate single-precision sine and cosine, bit for bit.
float device_sinf(float x);
float device_cosf(float x);

// Float to int, rounding toward zero, saturating at the int range; NaN gives 0.
int device_float2int_rz(float x);

}  // namespace cudacpu
