#pragma once
// The image-scaler context an I420 buffer may carry, shared by the buffers that
// hold it; the last owner clears it, which releases the context through the media kit.

#include <cstdint>

struct PellionScaleContext;

class ScalerContextHolder
{
public:
    ScalerContextHolder() = default;
    ~ScalerContextHolder() { clear(); }
    ScalerContextHolder(const ScalerContextHolder&) = delete;
    ScalerContextHolder& operator=(const ScalerContextHolder&) = delete;

    // Takes the context over; a different one held before is released.
    void hold(PellionScaleContext* context, int32_t kind, uint64_t sourceSize, uint64_t targetSize);
    // Releases a held context; it is not used afterwards.
    void release();
    void clear();

    PellionScaleContext* context() const { return context_; }

private:
    int32_t kind_ = 0;
    PellionScaleContext* context_ = nullptr;
    uint64_t sourceSize_ = 0;
    uint64_t targetSize_ = 0;
};
