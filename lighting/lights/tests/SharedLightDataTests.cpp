// The shared light record on its own: defaults, the consistency clamps, cookie
// rules, derived values, copies and the thread-safe release.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cmath>
#include <thread>

#include "core/memory/MemoryManager.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/tests/ColorSpaceScope.h"
#include "lighting/lights/SharedLightData.h"
#include "lighting/lights/tests/LightTestScene.h"
#include "objects/settings/QualitySettings.h"

namespace
{
    // Returns a reset record with one reference, which the caller has to give up through Release.
    // The memory comes from the memory manager with an alignment of 16 and the object is
    // constructed in place, so a plain delete would not match.
    SharedLightData* NewRecord()
    {
        SharedLightData* data = new (VISTREL_MALLOC_ALIGNED(MemLabelId::Renderer, sizeof(SharedLightData), 16)) SharedLightData(MemLabelId::Renderer);
        data->Reset();
        return data;
    }

    // Lets a unique_ptr hold one reference. The record itself goes only when no other reference is
    // left.
    struct RecordDeleter
    {
        void operator()(SharedLightData* data) const { data->Release(); }
    };
    using RecordPtr = std::unique_ptr<SharedLightData, RecordDeleter>;
}

TEST(SharedLightData, ConstructedAndResetRecordsCarryTheDefaults)
{
    RecordPtr data(NewRecord());
    EXPECT_EQ(data->GetReferenceCount(), 1);
    EXPECT_EQ(data->m_Type, kLightPoint);
    EXPECT_EQ(data->m_Range, 10.0f);
    EXPECT_EQ(data->m_SpotAngle, 30.0f);
    // The inner angle has no fixed default. It is derived from the spot angle, here 30.
    EXPECT_FLOAT_EQ(data->m_InnerSpotAngle, data->ComputeInnerSpotAngleFromSpotAngle());
    EXPECT_EQ(data->m_CullingMask, 0xFFFFFFFFu);
    EXPECT_EQ(data->m_Lightmapping, kLightmapBakeRealtime);
    EXPECT_EQ(data->m_BakingOutput.probeOcclusionLightIndex, -1);
    EXPECT_EQ(data->m_BakingOutput.lightmapBakeMode.lightmapBakeType, kLightmapBakeRealtime);
    EXPECT_EQ(data->m_BakingOutput.lightmapBakeMode.mixedLightingMode, 2);
    // Not a level but the mark for using the quality settings' resolution.
    EXPECT_EQ(data->m_Shadows.m_Resolution, -1);
    EXPECT_EQ(data->m_Shadows.m_NearPlane, 0.2f);
    EXPECT_TRUE(data->m_Shadows.m_CullingMatrixOverride.IsIdentity(0));
    EXPECT_TRUE(data->localToWorldNoScale.IsIdentity(0));
    // A record without layer distances has no array at all, so readers must be ready for null.
    EXPECT_EQ(data->GetLayerShadowCullDistances(), nullptr);

    // Reset keeps the baking output and cookie but drops shadow settings and distances.
    const float distances[32] = { 1 };
    // Setting an array, even one that is mostly 0, makes the getter return a pointer until Reset
    // drops it.
    data->SetLayerShadowCullDistances(distances);
    data->m_BakingOutput.isBaked = true;
    data->m_Cookie = 77;
    data->m_Shadows.m_Bias = 3;
    data->m_Range = 2;
    data->Reset();
    EXPECT_TRUE(data->m_BakingOutput.isBaked);
    EXPECT_EQ(data->m_Cookie, 77);
    EXPECT_EQ(data->m_Shadows.m_Bias, 0.05f);
    EXPECT_EQ(data->m_Range, 10.0f);
    EXPECT_EQ(data->GetLayerShadowCullDistances(), nullptr);
}

// Each case damages a default record, runs CheckConsistency and looks at the result. Values not
// set come from the defaults: an inner angle of 40 becomes 30 because the default spot angle is
// 30. Type 9 must be clamped to 4 before the lightmapping rule runs, or the light would not end up
// baked.
TEST(SharedLightData, CheckConsistencyClampsEverySetting)
{
    struct Case
    {
        const char* name;
        void (*set)(SharedLightData&);
        // The near plane cases share one rule: at least 1 % of the range but no more than 0.1 for
        // that bound, and at most 10. A range of 5 gives 0.05, one of 50 would give 0.5 and stops
        // at 0.1, and a NaN range also gives 0.1.
        bool (*holds)(const SharedLightData&);
    } cases[] = {
        { "spot angle 0 becomes 1", [](SharedLightData& d) { d.m_SpotAngle = 0; }, [](const SharedLightData& d) { return d.m_SpotAngle == 1; } },
        { "spot angle 200 becomes 179", [](SharedLightData& d) { d.m_SpotAngle = 200; }, [](const SharedLightData& d) { return d.m_SpotAngle == 179; } },
        { "inner angle above the spot angle", [](SharedLightData& d) { d.m_InnerSpotAngle = 40; }, [](const SharedLightData& d) { return d.m_InnerSpotAngle == 30; } },
        { "negative inner angle", [](SharedLightData& d) { d.m_InnerSpotAngle = -5; }, [](const SharedLightData& d) { return d.m_InnerSpotAngle == 0; } },
        // Pipelines make the spot cone's falloff from it, and culling keeps a light whatever it holds.
        { "NaN inner angle becomes 0", [](SharedLightData& d) { d.m_InnerSpotAngle = NAN; }, [](const SharedLightData& d) { return d.m_InnerSpotAngle == 0; } },
        { "type above 4", [](SharedLightData& d) { d.m_Type = 9; }, [](const SharedLightData& d) { return d.m_Type == 4 && d.m_Lightmapping == kLightmapBakeBaked; } },
        { "negative type", [](SharedLightData& d) { d.m_Type = -2; }, [](const SharedLightData& d) { return d.m_Type == 0; } },
        { "lightmapping 3", [](SharedLightData& d) { d.m_Lightmapping = 3; }, [](const SharedLightData& d) { return d.m_Lightmapping == 4; } },
        { "disc lights are baked", [](SharedLightData& d) { d.m_Type = kLightDisc; d.m_Lightmapping = kLightmapBakeMixed; }, [](const SharedLightData& d) { return d.m_Lightmapping == 2; } },
        { "negative range, intensity, area, cookie size and bounce",
          [](SharedLightData& d) { d.m_Range = -1; d.m_Intensity = -2; d.m_AreaSize = Vector2f(-1, -3); d.m_CookieSize = -4; d.m_BounceIntensity = -5; },
          [](const SharedLightData& d) { return d.m_Range == 0 && d.m_Intensity == 0 && d.m_AreaSize.x == 0 && d.m_AreaSize.y == 0 && d.m_CookieSize == 0 && d.m_BounceIntensity == 0; } },
        { "NaN intensity becomes 0", [](SharedLightData& d) { d.m_Intensity = NAN; }, [](const SharedLightData& d) { return d.m_Intensity == 0; } },
        // The area size makes the range area lights are culled with; the others are written back as read.
        { "NaN area size and cookie size become 0",
          [](SharedLightData& d) { d.m_AreaSize = Vector2f(NAN, NAN); d.m_CookieSize = NAN; },
          [](const SharedLightData& d) { return d.m_AreaSize.x == 0 && d.m_AreaSize.y == 0 && d.m_CookieSize == 0; } },
        { "NaN bounce intensity becomes 0", [](SharedLightData& d) { d.m_BounceIntensity = NAN; }, [](const SharedLightData& d) { return d.m_BounceIntensity == 0; } },
        { "near plane below 1 % of a range of 5", [](SharedLightData& d) { d.m_Range = 5; d.m_Shadows.m_NearPlane = 0.01f; }, [](const SharedLightData& d) { return std::fabs(d.m_Shadows.m_NearPlane - 0.05f) < 1e-7f; } },
        { "near plane bound stops at 0.1", [](SharedLightData& d) { d.m_Range = 50; d.m_Shadows.m_NearPlane = 0.05f; }, [](const SharedLightData& d) { return d.m_Shadows.m_NearPlane == 0.1f; } },
        { "near plane 20", [](SharedLightData& d) { d.m_Shadows.m_NearPlane = 20; }, [](const SharedLightData& d) { return d.m_Shadows.m_NearPlane == 10; } },
        // Point-light shadows project with it; NaN would reach their projection values.
        { "NaN near plane takes the lower bound", [](SharedLightData& d) { d.m_Range = 5; d.m_Shadows.m_NearPlane = NAN; }, [](const SharedLightData& d) { return std::fabs(d.m_Shadows.m_NearPlane - 0.05f) < 1e-7f; } },
        // A directional light ignores its range, so culling keeps it however damaged the range is.
        { "NaN near plane with a NaN range takes 0.1", [](SharedLightData& d) { d.m_Range = NAN; d.m_Shadows.m_NearPlane = NAN; }, [](const SharedLightData& d) { return d.m_Shadows.m_NearPlane == 0.1f; } },
        { "negative near plane with a NaN range takes 0.1", [](SharedLightData& d) { d.m_Range = NAN; d.m_Shadows.m_NearPlane = -5; }, [](const SharedLightData& d) { return d.m_Shadows.m_NearPlane == 0.1f; } },
        { "near plane 20 with a NaN range", [](SharedLightData& d) { d.m_Range = NAN; d.m_Shadows.m_NearPlane = 20; }, [](const SharedLightData& d) { return d.m_Shadows.m_NearPlane == 10; } },
        { "biases and strength",
          [](SharedLightData& d) { d.m_Shadows.m_Bias = 11; d.m_Shadows.m_NormalBias = -1; d.m_Shadows.m_Strength = 2; },
          [](const SharedLightData& d) { return d.m_Shadows.m_Bias == 10 && d.m_Shadows.m_NormalBias == 0 && d.m_Shadows.m_Strength == 1; } },
        // Shadowed lights pass culling whatever these hold; NaN would reach the shadow shader values.
        { "NaN biases become 0, NaN strength 1 as its setter makes it",
          [](SharedLightData& d) { d.m_Shadows.m_Bias = NAN; d.m_Shadows.m_NormalBias = NAN; d.m_Shadows.m_Strength = NAN; },
          [](const SharedLightData& d) { return d.m_Shadows.m_Bias == 0 && d.m_Shadows.m_NormalBias == 0 && d.m_Shadows.m_Strength == 1; } },
    };
    for (const Case& c : cases)
    {
        // A new record for each case, so that a value clamped in one can't hide a failure in the
        // next.
        RecordPtr data(NewRecord());
        c.set(*data);
        data->CheckConsistency();
        EXPECT_TRUE(c.holds(*data)) << c.name;
    }
}

// A spot takes only a square flat cookie, a point light only a cube, and a directional light a
// flat one of any shape. The message belongs to the one case of a flat cookie that isn't square on
// a spot; a cookie of the wrong kind is dropped silently. Type -3 counts as 0, the spot, and so
// logs too.
TEST(SharedLightData, CookiesTheLightTypeCannotUseAreDropped)
{
    CookieTexture& square = MakeCookie(128, 128, 2);
    CookieTexture& wide = MakeCookie(256, 128, 2);
    CookieTexture& cube = MakeCookie(64, 64, 4);
    const struct
    {
        int32_t type;
        CookieTexture* cookie;
        bool kept;
        bool logged;
    } cases[] = {
        { kLightSpot, &square, true, false },
        { kLightSpot, &wide, false, true },
        { kLightSpot, &cube, false, false },
        { kLightPoint, &square, false, false },
        { kLightPoint, &cube, true, false },
        { kLightDirectional, &wide, true, false },
        { kLightDirectional, &cube, false, false },
        // Stored types out of range are judged as the type they are clamped to.
        { -3, &wide, false, true },
        { 9, &cube, false, false },
    };
    for (const auto& c : cases)
    {
        RecordPtr data(NewRecord());
        data->ownerInstanceID = 4242;
        data->m_Type = c.type;
        data->SetCookie(c.cookie);
        // SetCookie fills the parameters at once and accepts any cookie. Whether it suits the
        // light type is decided later, in CheckConsistency.
        EXPECT_EQ(data->cookieParams.width, static_cast<float>(c.cookie->width));
        // Starts after SetCookie, so the entries counted below come from CheckConsistency alone.
        LogCapture log;
        data->CheckConsistency();
        EXPECT_EQ(data->m_Cookie, c.kept ? c.cookie->GetInstanceID() : 0) << "type " << c.type;
        // Also guards the access to entries()[0] below.
        ASSERT_EQ(log.entries().size(), c.logged ? 1u : 0u) << "type " << c.type;
        if (c.logged)
        {
            EXPECT_EQ(log.entries()[0].message, "Spotlight cookies must be square (width and height must be equal)");
            EXPECT_EQ(log.entries()[0].instanceID, 4242);
        }
    }

    // A cookie that no longer resolves leaves the parameter block empty.
    RecordPtr data(NewRecord());
    data->SetCookie(&square);
    DestroyObject(square);
    // A made-up leftover value. UpdateCookieParams has to clear it when the cookie's id no longer
    // leads to an object.
    data->cookieParams.texture = 5;
    data->UpdateCookieParams();
    EXPECT_EQ(data->cookieParams.texture, 0);
    data->SetCookie(nullptr);
    EXPECT_EQ(data->m_Cookie, 0);
    // The square cookie was destroyed above, so only these two are left.
    DestroyObject(wide);
    DestroyObject(cube);
}

// The derived values follow the settings only when Precalc runs, so it is called again after each
// change of type or size.
TEST(SharedLightData, PrecalcDerivesSpotTermsAreaRangeAndRenderBlock)
{
    ColorSpaceScope linear(1);
    RecordPtr data(NewRecord());
    data->m_Type = kLightSpot;
    data->m_SpotAngle = 60;
    data->m_Range = 4;
    data->localToWorldNoScale.SetTranslate(Vector3f(1, 2, 3));
    data->Precalc();
    // Both spot terms use half the angle: for 60 degrees the cotangent of 30 is the root of 3, and
    // one over its cosine is 2 over the root of 3.
    EXPECT_NEAR(data->spotCotangent, std::sqrt(3.0f), 1e-5f);
    EXPECT_NEAR(data->spotInverseCosine, 2.0f / std::sqrt(3.0f), 1e-5f);
    EXPECT_EQ(data->renderData.type, kLightSpot);
    EXPECT_EQ(data->renderData.spotAngle, 60.0f);
    // The attenuation is 25 over the squared range, so a range of 4 gives 25/16.
    EXPECT_FLOAT_EQ(data->renderData.attenuation, 25.0f / 16.0f);
    EXPECT_EQ(data->renderData.position.x, 1.0f);
    EXPECT_EQ(data->renderData.position.w, 1.0f);
    EXPECT_EQ(data->renderData.direction.z, 1.0f);
    EXPECT_EQ(data->renderData.direction.w, 0.0f);
    EXPECT_EQ(data->renderData.range, 4.0f);

    data->m_Type = kLightDirectional;
    data->Precalc();
    EXPECT_EQ(data->renderData.position.z, 1.0f);
    // For a directional light the position slot holds a direction instead, and w tells which it
    // is: 0 here, 1 for the spot above. That is why z is 1 and not the 3 of the translation.
    EXPECT_EQ(data->renderData.position.w, 0.0f);
    // A light that is not a spot carries -1 in place of an angle.
    EXPECT_EQ(data->renderData.spotAngle, -1.0f);
    EXPECT_EQ(data->renderData.attenuation, 0.0f);

    data->m_Type = kLightRectangle;
    data->m_AreaSize = Vector2f(3, 4);
    data->Precalc();
    // The range is measured from the edge of the area, so half its diagonal is added: a 3 by 4
    // rectangle has a diagonal of 5, which makes 4 + 2.5.
    EXPECT_FLOAT_EQ(data->areaBoundingRange, 4 + 2.5f);
    EXPECT_FLOAT_EQ(data->renderData.range, 6.5f);
    // For area lights GetRange returns this extended range, not the 4 in m_Range.
    EXPECT_FLOAT_EQ(data->GetRange(), 6.5f);

    data->m_Type = kLightDisc;
    data->Precalc();
    // A disc adds 1.5, half of the width 3, in place of half the diagonal.
    EXPECT_FLOAT_EQ(data->areaBoundingRange, 4 + 1.5f);
    EXPECT_EQ(data->GetEffectiveBakeMode().first, kLightmapBakeBaked);
}

TEST(SharedLightData, FinalColourWithAndWithoutLinearIntensity)
{
    RecordPtr data(NewRecord());
    data->m_Color = ColorRGBA(0.5f, 0.5f, 0.5f, 1);
    data->m_Intensity = 2;
    data->m_UseColorTemperature = false;
    {
        ColorSpaceScope linear(1);
        data->UpdateFinalColor(true);
        // With linear intensity the colour is converted first and multiplied afterwards: 0.5
        // becomes 0.2140 in linear space, and twice that is 0.4280.
        EXPECT_NEAR(data->finalColor.r, 0.4280f, 1e-4f);
        EXPECT_NEAR(data->finalColor.b, 0.4280f, 1e-4f);
        // The alpha carries the intensity, not the colour's own alpha of 1.
        EXPECT_EQ(data->finalColor.a, 2.0f);
        EXPECT_EQ(data->renderData.color.x, data->finalColor.r); // linear space: unchanged

        data->UpdateFinalColor(false);
        // Without linear intensity the product comes first: 0.5 times 2 is 1, which the conversion
        // to linear space leaves at 1.
        EXPECT_EQ(data->finalColor.r, 1.0f);
        EXPECT_EQ(data->finalColor.a, 2.0f);
    }
    {
        ColorSpaceScope gamma(0);
        data->m_Intensity = 1;
        data->UpdateFinalColor(false);
        EXPECT_NEAR(data->renderData.color.x, 0.5f, 1e-5f); // back to gamma for the shaders
    }

    // The colour temperature tints only with linear intensity.
    data->m_Color = ColorRGBA(1, 1, 1, 1);
    data->m_UseColorTemperature = true;
    data->m_ColorTemperature = 2000;
    data->UpdateFinalColor(true);
    // 2000 is a warm temperature, so white light turns reddish. Only the order of the channels is
    // checked, as both colour space scopes have ended by now.
    EXPECT_GT(data->finalColor.r, data->finalColor.b);
    data->UpdateFinalColor(false);
    EXPECT_EQ(data->finalColor.r, data->finalColor.b);
}

// An infinite intensity times a colour channel of 0 is no number; that channel
// stays dark instead, in either intensity mode and with a temperature's tint.
TEST(SharedLightData, AnInfiniteIntensityLeavesTheDarkChannelsDark)
{
    struct Case
    {
        const char* name;
        bool linearIntensity;
        bool temperature;
    };
    const Case cases[] = {
        { "gamma intensity", false, false },
        { "linear intensity", true, false },
        { "linear intensity, warm tint", true, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ColorSpaceScope linear(1);
        RecordPtr data(NewRecord());
        // Red is the only lit channel. Infinity times the 0 in green and blue would be NaN, and
        // NaN equals nothing, so the comparisons with 0 below would fail.
        data->m_Color = ColorRGBA(1, 0, 0, 1);
        data->m_Intensity = INFINITY;
        data->m_UseColorTemperature = c.temperature;
        data->m_ColorTemperature = 2000;
        data->UpdateFinalColor(c.linearIntensity);
        // The lit channel stays infinite. The rule covers the dark channels and does not limit the
        // intensity.
        EXPECT_EQ(data->finalColor.r, INFINITY);
        EXPECT_EQ(data->finalColor.g, 0.0f);
        EXPECT_EQ(data->finalColor.b, 0.0f);
        // The shader record gets its colour in a further step, so it is checked separately.
        EXPECT_EQ(data->renderData.color.y, 0.0f);
        EXPECT_EQ(data->renderData.color.z, 0.0f);
    }
}

TEST(SharedLightData, EffectiveBakeModeAndShadowResolution)
{
    RecordPtr data(NewRecord());
    data->m_Type = kLightPoint;
    data->m_BakingOutput.lightmapBakeMode.lightmapBakeType = kLightmapBakeMixed;
    EXPECT_EQ(data->GetEffectiveBakeMode().first, kLightmapBakeRealtime); // not baked yet
    data->m_BakingOutput.isBaked = true;
    // Once isBaked is set, the stored type and mixed mode count. The 2 is the default mode, which
    // this test never changes.
    EXPECT_EQ(data->GetEffectiveBakeMode(), std::make_pair(int32_t(kLightmapBakeMixed), int32_t(2)));
    data->m_Type = kLightRectangle;
    // A rectangle light is baked whatever its baking output says, here mixed.
    EXPECT_EQ(data->GetEffectiveBakeMode().first, kLightmapBakeBaked);

    data->m_Shadows.m_Resolution = 3;
    EXPECT_EQ(data->GetResolvedShadowResolution(), 3);
    data->m_Shadows.m_Resolution = -1;
    // At -1 the current quality level decides. Any level set on the light itself, such as the 3
    // above, comes first.
    EXPECT_EQ(data->GetResolvedShadowResolution(), QualityLevel().shadowResolution);
}

// The level sizes shadow maps as a shift by 3 minus it: a stored level outside
// the setter's range must still resolve to one of the four levels.
TEST(SharedLightData, StoredShadowResolutionOutsideTheLevelsResolvesToTheNearestLevel)
{
    struct Case
    {
        int32_t stored;
        int32_t resolved;
    };
    // The table jumps from 0 to -2 because -1 is not out of range: it hands the choice to the
    // quality settings. The two integer limits check that clamping doesn't overflow.
    const Case cases[] = {
        { 0, 0 }, { 3, 3 }, { 4, 3 }, { 7, 3 }, { INT32_MAX, 3 }, { -2, 0 }, { INT32_MIN, 0 },
    };
    RecordPtr data(NewRecord());
    for (const Case& c : cases)
    {
        data->m_Shadows.m_Resolution = c.stored;
        EXPECT_EQ(data->GetResolvedShadowResolution(), c.resolved) << "stored " << c.stored;
    }
}

TEST(SharedLightData, ACopyEqualsItsSourceAndOwnsItsDistances)
{
    RecordPtr source(NewRecord());
    source->m_Type = kLightSpot;
    source->m_Color = ColorRGBA(0.1f, 0.2f, 0.3f, 1);
    source->m_BakingOutput.isBaked = true;
    source->m_BoundingSphereOverride = Vector4f(1, 2, 3, 4);
    source->m_BounceIntensity = 3;
    source->localToWorldNoScale.SetTranslate(Vector3f(5, 6, 7));
    float distances[32];
    // Each layer gets a different distance, so the 31 read back at the end can only be the last
    // entry.
    for (int i = 0; i < 32; ++i)
        distances[i] = static_cast<float>(i);
    source->SetLayerShadowCullDistances(distances);
    // Run before the copy so that the derived fields hold real values. A copy that left them at
    // their defaults would differ.
    source->Precalc();
    source->Retain(); // a reader's reference must not carry over

    // Allocated just as in NewRecord, because this record too is given up through Release.
    RecordPtr copy(new (VISTREL_MALLOC_ALIGNED(MemLabelId::Renderer, sizeof(SharedLightData), 16)) SharedLightData(MemLabelId::Renderer, *source));
    // Gives back the additional reference once the copy exists. The source is still held by its
    // own pointer.
    source->Release();
    EXPECT_EQ(copy->GetReferenceCount(), 1);
    EXPECT_EQ(copy->m_Type, kLightSpot);
    EXPECT_EQ(copy->m_Color.g, 0.2f);
    EXPECT_TRUE(copy->m_BakingOutput.isBaked);
    EXPECT_EQ(copy->m_BoundingSphereOverride.w, 4.0f);
    EXPECT_EQ(copy->m_BounceIntensity, 3.0f);
    EXPECT_EQ(copy->localToWorldNoScale.GetPosition().y, 6.0f);
    EXPECT_EQ(copy->spotCotangent, source->spotCotangent);
    EXPECT_EQ(std::memcmp(&copy->renderData, &source->renderData, sizeof(LightShaderRecord)), 0);
    ASSERT_NE(copy->GetLayerShadowCullDistances(), nullptr);
    // The pointers must differ. With a shared array, clearing the source's distances below would
    // also take them from the copy, or both records would free the same memory.
    EXPECT_NE(copy->GetLayerShadowCullDistances(), source->GetLayerShadowCullDistances());
    source->SetLayerShadowCullDistances(nullptr);
    EXPECT_EQ(copy->GetLayerShadowCullDistances()[31], 31.0f);
}

TEST(SharedLightData, TheLastOfTwoConcurrentReleasesDestroysOnce)
{
    // Whether the two releases really overlap is a matter of timing, so the race is run 200 times.
    for (int round = 0; round < 200; ++round)
    {
        // A bare pointer, because both references are released by hand and a RecordPtr would
        // release once too often.
        SharedLightData* data = NewRecord();
        const float distances[32] = {};
        data->SetLayerShadowCullDistances(distances); // a leak or double free shows under the sanitizers
        // Now there are two references, one for each thread. Neither thread may touch the record
        // after its own Release, since the other may already have destroyed it.
        data->Retain();
        std::atomic<bool> go{ false };
        std::thread other([&] {
            // The new thread spins here until this one is ready too. Otherwise the time it takes
            // to start would keep the releases apart.
            while (!go.load())
            {
            }
            data->Release();
        });
        go.store(true);
        data->Release();
        // Both releases are done after the join, so each round ends before the next creates its
        // record.
        other.join();
    }
}
