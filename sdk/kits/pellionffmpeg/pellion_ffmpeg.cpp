/*
 * Scales I420 pictures through libyuv between two sizes fixed when the context is created. Each
 * scale call checks its pointers and strides against those sizes before libyuv touches a plane. An
 * atomic counter, shared by all contexts, goes up on create and down on release.
 */
#include "sdk/kits/pellionffmpeg/pellion_ffmpeg.h"

#include <atomic>

#include <libyuv/scale.h>

struct PellionScaleContext
{
    int32_t srcWidth;
    int32_t srcHeight;
    int32_t dstWidth;
    int32_t dstHeight;
};

namespace
{
std::atomic<int32_t> s_LiveScales{0};

// Half a positive side, rounded up, without the overflow of adding one to INT32_MAX.
int32_t ChromaSide(int32_t side)
{
    // A side of 5 gives 4 / 2 + 1 = 3, and INT32_MAX gives 1073741824. The side must be at least
    // 1, which the create call ensures.
    return (side - 1) / 2 + 1;
}

bool RowsFit(int32_t stride, int32_t width)
{
    // Widened before negating, because INT32_MIN has no positive counterpart in 32 bits. A stride
    // of 0 never fits, as widths are at least 1.
    return stride >= width || (stride < 0 && int64_t(-int64_t(stride)) >= width);
}
}

extern "C" {

PellionScaleContext* pellion_ffmpeg_create_scale(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight)
{
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return nullptr;
    s_LiveScales.fetch_add(1);
    return new PellionScaleContext{srcWidth, srcHeight, dstWidth, dstHeight};
}

int32_t pellion_ffmpeg_scale_i420(PellionScaleContext* context, const uint8_t* const srcPlanes[3], const int32_t srcStrides[3],
                                  uint8_t* const dstPlanes[3], const int32_t dstStrides[3])
{
    if (context == nullptr || srcPlanes == nullptr || dstPlanes == nullptr || srcStrides == nullptr || dstStrides == nullptr)
        return -1;
    for (int i = 0; i < 3; ++i)
        if (srcPlanes[i] == nullptr || dstPlanes[i] == nullptr)
            return -1;
    // A row shorter than the plane's width would make rows overlap and run past
    // the plane's last byte. A negative stride walks the rows upwards.
    const int32_t srcRows[3] = {context->srcWidth, ChromaSide(context->srcWidth), ChromaSide(context->srcWidth)};
    const int32_t dstRows[3] = {context->dstWidth, ChromaSide(context->dstWidth), ChromaSide(context->dstWidth)};
    for (int i = 0; i < 3; ++i)
        if (!RowsFit(srcStrides[i], srcRows[i]) || !RowsFit(dstStrides[i], dstRows[i]))
            return -1;
    // Buffer lengths are not passed in, so the caller must provide every row that the strides and
    // heights imply. Any nonzero libyuv result becomes -1.
    return libyuv::I420Scale(srcPlanes[0], srcStrides[0], srcPlanes[1], srcStrides[1], srcPlanes[2], srcStrides[2], context->srcWidth,
                             context->srcHeight, dstPlanes[0], dstStrides[0], dstPlanes[1], dstStrides[1], dstPlanes[2], dstStrides[2],
                             context->dstWidth, context->dstHeight, libyuv::kFilterBilinear) == 0
               ? 0
               : -1;
}

void pellion_ffmpeg_release_scale(PellionScaleContext* context)
{
    if (context == nullptr)
        return;
    // Null has returned by now, so the count drops only for a context that create had counted.
    s_LiveScales.fetch_sub(1);
    delete context;
}

int32_t pellion_ffmpeg_live_scales(void)
{
    return s_LiveScales.load();
}
}
