#pragma once
// 32-bit pictures to I420 for the call. Range flag non-zero: full range; matrix
// id 1 BT.709, 5 or 6 BT.601, anything else BT.601 limited range. A negative
// height reads the picture bottom-up, and so does a negative source stride,
// with the source at the first row. -1 for a width below 1 or above
// INT32_MAX / 4 (its row bytes pass 32 bits), a height of 0 or INT32_MIN, a
// negative height with a source stride of INT32_MIN, a missing pointer, a
// stride shorter than its plane's rows (the picture's counts only past one
// row), or planes sharing bytes with each other or the picture, else 0.

#include <cstdint>

// Pixels of the bytes B, G, R, A.
int32_t convertBGRAToI420(const uint8_t* source, int32_t sourceStride, uint8_t* y, int32_t strideY, uint8_t* u, int32_t strideU, uint8_t* v,
                          int32_t strideV, int32_t width, int32_t height, int32_t fullRange, int32_t matrixId);
// Pixels of the bytes A, R, G, B.
int32_t convertARGBToI420(const uint8_t* source, int32_t sourceStride, uint8_t* y, int32_t strideY, uint8_t* u, int32_t strideU, uint8_t* v,
                          int32_t strideV, int32_t width, int32_t height, int32_t fullRange, int32_t matrixId);
