#pragma once
// The media kit's image scaler: a context fixed to one source and one
// destination size, scaling I420 pictures between them.

#include <cstdint>

extern "C" {

struct PellionScaleContext;

// Null when a size is not positive.
PellionScaleContext* pellion_ffmpeg_create_scale(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight);
// 0 on success, -1 without a context or a plane, or with a stride shorter than its plane's rows.
int32_t pellion_ffmpeg_scale_i420(PellionScaleContext* context, const uint8_t* const srcPlanes[3], const int32_t srcStrides[3],
                                  uint8_t* const dstPlanes[3], const int32_t dstStrides[3]);
// Frees the context; null does nothing.
void pellion_ffmpeg_release_scale(PellionScaleContext* context);
// Contexts created and not yet released, for leak checks.
int32_t pellion_ffmpeg_live_scales(void);
}
