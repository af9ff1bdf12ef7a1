/*
 * Checks the time vectors written into the builtin shader parameters, first through
 * WriteTimeShaderValues on a local value set, then through SetTimeShaderValues on the current
 * device. The vectors occupy consecutive slots from kBuiltinVectorTime, so the name list, the
 * expected values and the slots all share one order.
 */
#include <gtest/gtest.h>

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/BuiltinTimeValues.h"

namespace
{
    const char* const kTimeNames[kBuiltinTimeVectorCount] = {"_Time", "_LastTime", "_SinTime", "_CosTime", "_PiTime", "zeroza_DeltaTime"};

    void ExpectVector(const Vector4f& actual, const Vector4f& expected, const char* name)
    {
        // The tolerance is absolute and applies to each component, leaving room for float rounding
        // in the sines, cosines and remainders.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(actual[i], expected[i], 2e-5f) << name << " component " << i;
    }
}

TEST(BuiltinTimeValues, TheTimeVectorsSitAtTheirBuiltinNames)
{
    for (int32_t i = 0; i < kBuiltinTimeVectorCount; ++i)
        EXPECT_STREQ(GetBuiltinVectorName(kBuiltinVectorTime + i), kTimeNames[i]);
}

TEST(BuiltinTimeValues, VectorsFollowTimeAndClampedDeltas)
{
    struct Case
    {
        float t, delta, smoothDelta;
        Vector4f expected[kBuiltinTimeVectorCount];
    };
    // With t = 10 and delta 0.5, "_Time" is t/20, t, 2t, 3t, and "_LastTime" is the same for 9.5.
    // Sine and cosine take t/8, t/4, t/2 and t. "_PiTime" is t to 4t modulo pi, so 10 gives
    // 0.5752. The deltas are clamped to 0.005 to 0.2, each followed by its reciprocal: 0.5 becomes
    // 0.2 and 5, and a zero delta gives 200 instead of a division by zero.
    const Case cases[] = {
        {10.0f, 0.5f, 0.1f,
         {{0.5f, 10, 20, 30},
          {0.475f, 9.5f, 19, 28.5f},
          {0.9489846f, 0.5984721f, -0.9589243f, -0.5440211f},
          {0.3153224f, -0.8011436f, 0.2836622f, -0.8390715f},
          {0.5752220f, 1.1504440f, 1.7256661f, 2.3008881f},
          {0.2f, 5, 0.1f, 10}}},
        {0.0f, 0.0f, 0.0f,
         {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, {0.005f, 200, 0.005f, 200}}},
        // "_LastTime" takes the unclamped delta.
        {1.0f, 1.0f, 0.001f,
         {{0.05f, 1, 2, 3},
          {0, 0, 0, 0},
          {0.1246747f, 0.2474040f, 0.4794255f, 0.8414710f},
          {0.9921977f, 0.9689124f, 0.8775826f, 0.5403023f},
          {1, 2, 3, 0.8584073f},
          {0.2f, 5, 0.005f, 200}}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(testing::Message() << "t " << test.t << " delta " << test.delta);
        BuiltinShaderParamValues builtins;
        InitBuiltinShaderParamValues(builtins);
        WriteTimeShaderValues(builtins, test.t, test.delta, test.smoothDelta);
        EXPECT_TRUE(builtins.paramsDirty);
        for (int32_t i = 0; i < kBuiltinTimeVectorCount; ++i)
            ExpectVector(builtins.vectors[kBuiltinVectorTime + i], test.expected[i], kTimeNames[i]);
        // The slot just past the time vectors must keep its default, which catches a write that
        // runs one too far.
        ExpectVector(builtins.vectors[kBuiltinVectorTime + kBuiltinTimeVectorCount], Vector4f(), "the vector after them");
    }
}

TEST(BuiltinTimeValues, SetWritesTheCallingThreadsDeviceAndAnOverrideReplacesTheTime)
{
    SetTimeShaderValues(3.0f); // without a device: nothing to write, no crash
    StubGfxDevice device;
    CurrentGfxDeviceScope current(device);
    BuiltinShaderParamValues& builtins = device.GetTransformState().builtins;
    // Cleared first, so the flag seen afterwards can only come from the call.
    builtins.paramsDirty = false;
    SetTimeShaderValues(3.0f);
    EXPECT_TRUE(builtins.paramsDirty);
    ExpectVector(builtins.vectors[kBuiltinVectorTime], Vector4f(0.15f, 3, 6, 9), "_Time");
}
