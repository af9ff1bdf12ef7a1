#include "extension/frames/ScalerContextHolder.h"

#include <utility>

#include "sdk/kits/pellionffmpeg/pellion_ffmpeg.h"

void ScalerContextHolder::hold(PellionScaleContext* context, int32_t kind, uint64_t sourceSize, uint64_t targetSize)
{
    // The new context is taken before the old one goes: holding the same one again keeps it alive.
    PellionScaleContext* previous = std::exchange(context_, context);
    if (previous != context)
        pellion_ffmpeg_release_scale(previous);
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
