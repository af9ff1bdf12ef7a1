// Arbitrary bytes read as a stored light (first byte even: streamed, odd:
// type-checked), then checked and woken as a load does. Whatever the bytes,
// the values the light is culled and lit with afterwards are never negative
// or NaN, and its colour is never NaN.
#include <cmath>
#include <cstdint>

#include "files/fuzz/FuzzSample.h"
#include "lighting/lights/Light.h"
#include "objects/fuzz/ObjectReadFuzzing.h"
#include "objects/types/ObjectModelStartup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    StartObjectModel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Light& light = *static_cast<Light*>(
        Object::CreateOfType(Light::GetTypeInfo(), &Light::GetTypeInfo(), 0, MemLabelId::Default, kCreateObjectDefault));
    light.Reset();
    ReadObjectFromFuzzInput(light, data, size);
    light.CheckConsistency();
    light.AwakeFromLoad(0);
    const SharedLightData& loaded = light.GetSharedData();
    // Written so that NaN fails each one.
    const float atLeastZero[] = { loaded.m_Intensity, loaded.m_AreaSize.x, loaded.m_AreaSize.y, loaded.m_CookieSize,
                                  loaded.m_BounceIntensity, loaded.m_InnerSpotAngle };
    for (float value : atLeastZero)
    {
        if (!(value >= 0.0f))
            __builtin_trap();
    }
    // Any colour is the light's own, but not one that is no number.
    for (float channel : { loaded.m_Color.r, loaded.m_Color.g, loaded.m_Color.b, loaded.m_Color.a })
    {
        if (std::isnan(channel))
            __builtin_trap();
    }
    Object::DestroyAndUnregister(&light);
    return 0;
}
