#include "extension/frames/ScalerContextHolder.h"

#include "sdk/kits/pellionffmpeg/pellion_ffmpeg.h"

void ScalerContextHolder::hold(PellionScaleContext* context, int32_t kind, uint64_t sourceSize, uint64_t targetSize)
{
    release();
    context_ = context;
    kind_ = kind;
    sourceSize_ = sourceSize;
    targetSize_ = targetSize;
}

void ScalerContextHolder::release()
{
    if (context_ != nullptr)
        pellion_ffmpeg_release_scale(context_);
    context_ = nullptr;
}

void ScalerContextHolder::clear()
{
    release();
    sourceSize_ = 0;
    targetSize_ = 0;
}
