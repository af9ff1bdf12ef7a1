/*
 * Fills the global table of stereo constant buffers, giving each a property name and an expected
 * byte size. The registration object runs the fill at start-up, since a name can be initialised
 * only once the property name table is there.
 */
#include "graphics/shaders/StereoConstantBufferNames.h"

#include "core/utilities/InitializeAndCleanup.h"

StereoConstantBufferName StereoConstantBufferNames[kStereoConstantBufferCount];

namespace
{
    // After the property name table (order 0) exists.
    constexpr int32_t kStereoNamesInitializeOrder = 1;

    struct StereoBufferText
    {
        const char* name;
        int32_t size;
    };

    // The order must follow the StereoConstantBuffer enum, because entries are copied by index:
    // entry 2, of 16 bytes, is the one read through kStereoEyeIndex.
    constexpr StereoBufferText kStereoBuffers[kStereoConstantBufferCount] = {
        { "ZerozaStereoGlobals", 1088 },
        { "ZerozaStereoGlobals_LeftRight", 1088 },
        { "ZerozaStereoEyeIndex", 16 },
        { "ZerozaEyeIndex_Left", 16 },
        { "ZerozaEyeIndex_Right", 16 },
        { "ZerozaStereoEyeIndices", 32 },
        { "ZerozaStereoEyeIndices_LeftRight", 32 },
        { "ZerozaDrawCallInfo", 16 },
    };

    AutoInitializeAndCleanup s_StereoNamesRegistration([](void*) { InitStereoConstantBufferNames(); }, nullptr,
                                                       kStereoNamesInitializeOrder);
}

void InitStereoConstantBufferNames()
{
    for (int32_t i = 0; i < kStereoConstantBufferCount; ++i)
    {
        StereoConstantBufferNames[i].name.Init(kStereoBuffers[i].name);
        StereoConstantBufferNames[i].size = kStereoBuffers[i].size;
    }
}
