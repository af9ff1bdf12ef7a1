// Render settings: consistency rules, the upgrade of older data, and what the
// active settings push into the global shader state and the device.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/math/SphericalHarmonicsL2.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/BuiltinResourceFinder.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/ColorSpaceConversion.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/SHConstantsFromProperties.h"
#include "graphics/shaders/tests/ColorSpaceScope.h"
#include "graphics/textures/BuiltinTextures.h"
#include "graphics/textures/Texture2D.h"
#include "objects/managers/ManagerContext.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "rendering/camera/settings/RenderSettingsHooks.h"
#include "serialization/MathTypeTransfers.h"

namespace
{
// Installs a fresh RenderSettings as the active one, along with a stub device and a recorder for
// the default reflection. Everything global that SetUp replaces is saved there and put back by
// TearDown, so the tests do not affect one another.
class RenderSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedHooks = GetRenderSettingsHooks();
        // No built-in resources here, and no error for each one asked for.
        m_SavedFinder = GetBuiltinResourceFinder();
        // With each lookup answered by null, BuiltinSpotCookieID yields 0, which the fallback test
        // relies on.
        SetBuiltinResourceFinder([](const TypeInfo&, core::string_ref) -> Object* { return nullptr; });
        m_SavedSlot = ManagerContextTryGet(ManagerContext::kRenderSettings);
        // The shader state may already exist. m_MadeState records whether this fixture created it,
        // so that TearDown destroys only its own.
        if (GetGlobalShaderState() == nullptr)
        {
            CreateGlobalShaderState();
            m_MadeState = true;
        }
        settings = NewSettings();
        // Makes these settings the active ones; otherwise ApplySettings would return at once and
        // push nothing.
        SetManagerInContext(ManagerContext::kRenderSettings, settings);
        // The list is static and would still hold the calls of the previous test.
        s_Reflections.clear();
        // The hook is a plain function pointer, so the lambda cannot capture anything; that is why
        // it records into a static list.
        GetRenderSettingsHooks().setDefaultReflection = [](Texture* texture, float intensity) {
            s_Reflections.push_back({ texture, intensity });
        };
    }
    void TearDown() override
    {
        // The slot is restored before the objects go, so the manager context is not left pointing
        // at a destroyed RenderSettings.
        SetManagerInContext(ManagerContext::kRenderSettings, m_SavedSlot);
        for (Object* object : m_Made)
            Object::DestroyAndUnregister(object);
        GetRenderSettingsHooks() = m_SavedHooks;
        SetBuiltinResourceFinder(m_SavedFinder);
        if (m_MadeState)
            DestroyGlobalShaderState();
    }
    // Hands the object to TearDown for destruction; a test must not destroy a tracked object
    // itself.
    Object* Track(Object* object)
    {
        m_Made.push_back(object);
        return object;
    }
    // The new object is tracked but not placed in the manager context, so it stays inactive until
    // someone does that. SetUp does it for `settings`.
    RenderSettings* NewSettings()
    {
        return static_cast<RenderSettings*>(Track(Object::CreateOfType(RenderSettings::GetTypeInfo(), &RenderSettings::GetTypeInfo(), 0,
                                                                       MemLabelId::BaseObject, kCreateObjectDefault)));
    }
    // The name has to be a built-in vector, because its index is used here unchecked.
    Vector4f DeviceVector(const char* name) { return device.GetTransformState().builtins.vectors[FastPropertyName(name).BuiltinIndex()]; }
    // Reads back from the global shader state the seven vectors that UpdateAmbientProbe pushed.
    void PushedSH(Vector4f out[7]) { GetSHConstantsFromProperties(GetGlobalShaderState(), out); }

    struct Reflection
    {
        Texture* texture;
        float intensity;
    };
    static std::vector<Reflection> s_Reflections;
    StubGfxDevice device;
    // Makes `device` the current one, which ApplyFog looks up. It has to be declared after
    // `device`, so that it is built later and torn down earlier.
    CurrentGfxDeviceScope deviceScope{ device };
    RenderSettings* settings = nullptr;

private:
    RenderSettingsHooks m_SavedHooks;
    BuiltinResourceFinder m_SavedFinder = nullptr;
    Object* m_SavedSlot = nullptr;
    bool m_MadeState = false;
    std::vector<Object*> m_Made;
};
std::vector<RenderSettingsTest::Reflection> RenderSettingsTest::s_Reflections;

// Settings as version 1 stored them: a single ambient colour under its oldest name.
struct StoredVersionOne
{
    // The channels differ so that a swapped one would show.
    ColorRGBA ambient{ 0.2f, 0.3f, 0.4f, 1.0f };
    float haloStrength = 0.25f;
    // The stored type name has to match the class that reads the data.
    static const char* GetTypeString() { return "RenderSettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        // The version 1 rule asks for m_AmbientLight; this older name gets there through the
        // registered field renames.
        transfer.Transfer(ambient, "m_Ambient");
        transfer.Transfer(haloStrength, "m_HaloStrength");
    }
};

// Version 5 or 6 data with ambient colours, an intensity and the old shadow colour name.
struct StoredVersionSix
{
    ColorRGBA sky{ 0.5f, 0.5f, 0.5f, 1.0f };
    ColorRGBA equator{ 0.25f, 0.25f, 0.25f, 1.0f };
    int32_t mode = 1;
    float intensity = 2.0f;
    float reflection = 0.5f;
    ColorRGBA mixedShadow{ 0.1f, 0.2f, 0.3f, 1.0f };
    // Stored as true so that the version 8 rule, which resets it to false, has a visible effect.
    bool radiance = true;
    // Set per case, so one layout can exercise both the version 5 and the version 6 rules.
    int32_t version = 6;
    static const char* GetTypeString() { return "RenderSettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(sky, "m_AmbientSkyColor");
        transfer.Transfer(equator, "m_AmbientEquatorColor");
        // The former name of m_AmbientIntensity, which again relies on the field renames.
        transfer.Transfer(intensity, "m_AmbientSkyboxAmount");
        transfer.Transfer(mode, "m_AmbientMode");
        transfer.Transfer(reflection, "m_ReflectionIntensity");
        transfer.Transfer(mixedShadow, "m_MixedShadowColor");
        transfer.Transfer(radiance, "m_UseRadianceAmbientProbe");
    }
};
}

TEST_F(RenderSettingsTest, ConsistencyClampsRangesAndRoundsTheReflectionResolution)
{
    // The resolution goes to the nearest power of two between 16 and 2048. 96 lies midway between
    // 64 and 128 and goes up, while 95 goes down to 64. Density is held to 0 through 1 and the
    // bounces to 1 through 5.
    struct Case
    {
        int32_t resolution, expectedResolution;
        float density, expectedDensity;
        int32_t bounces, expectedBounces;
    } cases[] = {
        { 100, 128, 2.0f, 1.0f, 0, 1 },
        { 3000, 2048, -1.0f, 0.0f, 9, 5 },
        { 8, 16, 0.5f, 0.5f, 3, 3 },
        { 96, 128, 0.0f, 0.0f, 5, 5 },
        { 95, 64, 1.0f, 1.0f, 1, 1 },
    };
    for (const Case& test : cases)
    {
        settings->m_DefaultReflectionResolution = test.resolution;
        settings->m_FogDensity = test.density;
        settings->m_ReflectionBounces = test.bounces;
        // An end below the start is raised to just past it: start 50 and end 10 give 50.01.
        settings->m_LinearFogStart = 50.0f;
        settings->m_LinearFogEnd = 10.0f;
        settings->CheckConsistency();
        EXPECT_EQ(settings->m_DefaultReflectionResolution, test.expectedResolution) << test.resolution;
        EXPECT_EQ(settings->m_FogDensity, test.expectedDensity) << test.density;
        EXPECT_EQ(settings->m_ReflectionBounces, test.expectedBounces) << test.bounces;
        EXPECT_FLOAT_EQ(settings->m_LinearFogEnd, 50.01f);
    }
}

// NaN passes std::clamp; loaded data holding it would reach the fog shader values.
TEST_F(RenderSettingsTest, ConsistencyGivesANaNStrengthItsLowestValue)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // In each row one field is NaN and the other a valid 0.5, which shows that the repair leaves
    // good values alone.
    struct Case
    {
        const char* name;
        float density, halo;
    } cases[] = {
        { "NaN fog density", nan, 0.5f },
        { "NaN halo strength", 0.5f, nan },
    };
    for (const Case& test : cases)
    {
        settings->m_FogMode = RenderSettings::kFogExponentialSquared;
        settings->m_FogDensity = test.density;
        settings->m_HaloStrength = test.halo;
        settings->CheckConsistency();
        EXPECT_EQ(settings->m_FogDensity, std::isnan(test.density) ? 0.0f : test.density) << test.name;
        EXPECT_EQ(settings->m_HaloStrength, std::isnan(test.halo) ? 0.0f : test.halo) << test.name;
        // Switching fog on pushes it, so the device values below come from the repaired fields.
        settings->SetFogEnabled(true);
        const Vector4f params = DeviceVector("zeroza_FogParams");
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(std::isfinite(params[i])) << test.name << " " << i;
        EXPECT_TRUE(std::isfinite(DeviceVector("zeroza_FogDensity").x)) << test.name;
    }
}

// A NaN end would make the linear fog's scale and offset NaN.
TEST_F(RenderSettingsTest, ConsistencyRaisesANaNLinearFogEndPastTheStart)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The end becomes start plus 0.01 when it is NaN; the last row checks that a valid end is
    // kept.
    struct Case
    {
        float start, end, expectedEnd;
    } cases[] = {
        { 50.0f, nan, 50.01f },
        { 0.0f, nan, 0.01f },
        { 10.0f, 30.0f, 30.0f },
    };
    for (const Case& test : cases)
    {
        settings->m_FogMode = RenderSettings::kFogLinear;
        settings->m_LinearFogStart = test.start;
        settings->m_LinearFogEnd = test.end;
        settings->CheckConsistency();
        EXPECT_FLOAT_EQ(settings->m_LinearFogEnd, test.expectedEnd) << test.start << " " << test.end;
        settings->SetFogEnabled(true);
        // The repaired gap of 0.01 is wide enough for ApplyFog to divide by it. With start 0 the
        // scale is about 100, giving z near -100 and w near 1.
        const Vector4f params = DeviceVector("zeroza_FogParams");
        EXPECT_TRUE(std::isfinite(params.z) && std::isfinite(params.w)) << test.start << " " << test.end;
        EXPECT_TRUE(std::isfinite(DeviceVector("zeroza_FogEnd").x)) << test.start << " " << test.end;
    }
}

TEST_F(RenderSettingsTest, EveryFieldComesBackFromAStreamedRoundTrip)
{
    settings->m_Fog = true;
    settings->m_FogMode = RenderSettings::kFogLinear;
    settings->m_AmbientGroundColor = ColorRGBA(0.9f, 0.8f, 0.7f, 0.6f);
    settings->m_AmbientMode = RenderSettings::kAmbientCustom;
    // Ids 77 and 78 need not name real objects: references travel as ids and are resolved only
    // when the settings are pushed.
    settings->m_SkyboxMaterial = 77;
    settings->m_Sun = 78;
    // The last of the 27 coefficients, so a probe that was cut short would be noticed.
    settings->m_AmbientProbe.sh[26] = 4.5f;
    settings->m_UseRadianceAmbientProbe = true;
    // Read into a second object, so that the values have to come from the stream and not from
    // `settings`.
    RenderSettings* read = NewSettings();
    ASSERT_TRUE(ReadObject(WriteObject(*settings), *read));
    EXPECT_TRUE(read->m_Fog);
    EXPECT_EQ(read->m_FogMode, RenderSettings::kFogLinear);
    EXPECT_EQ(read->m_AmbientGroundColor, settings->m_AmbientGroundColor);
    EXPECT_EQ(read->m_AmbientMode, RenderSettings::kAmbientCustom);
    EXPECT_EQ(read->m_SkyboxMaterial, 77);
    EXPECT_EQ(read->m_Sun, 78);
    EXPECT_EQ(read->m_AmbientProbe.sh[26], 4.5f);
    // Stays true because the rule that clears the flag applies only to data of version 8 or older.
    EXPECT_TRUE(read->m_UseRadianceAmbientProbe);

    TypeTree tree;
    BuildObjectTree(*settings, tree);
    // The root node carries the version that later reads compare against in their upgrade rules.
    EXPECT_EQ(tree.Node(0).m_Version, RenderSettings::kVersion);
}

// Follows one stored colour through all the read rules. The version 1 rule copies it to the three
// fields and selects flat mode, and the version 4 rule then copies equator to sky, which changes
// nothing as they are equal.
TEST_F(RenderSettingsTest, VersionOneAmbientLoadsAsFlatAmbientWithThreeEqualColours)
{
    StoredVersionOne stored;
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "RenderSettings", tree);
    ASSERT_TRUE(SafeReadObject(bytes, tree, *settings));
    EXPECT_EQ(settings->m_AmbientMode, RenderSettings::kAmbientFlat);
    // The version 6 rule still multiplies by the intensity. None is stored, so the colour comes
    // back unchanged only if the default intensity is 1.
    EXPECT_EQ(settings->m_AmbientSkyColor, stored.ambient);
    EXPECT_EQ(settings->m_AmbientEquatorColor, stored.ambient);
    EXPECT_EQ(settings->m_AmbientGroundColor, stored.ambient);
    // This name has not changed, so the value is read without any rule.
    EXPECT_EQ(settings->m_HaloStrength, 0.25f);
}

TEST_F(RenderSettingsTest, VersionFiveAndSixDataIsConvertedToTheCurrentMeaning)
{
    // Version 6 values are no longer converted. Version 5 converts the reflection intensity in all
    // cases, but the ambient intensity only outside trilight mode and only in linear space; the
    // last three rows cover those conditions one by one.
    struct Case
    {
        int32_t version, mode, colorSpace;
        float intensity, reflection;
    } cases[] = {
        { 6, RenderSettings::kAmbientTrilight, 1, 2.0f, 0.5f },
        { 5, RenderSettings::kAmbientTrilight, 1, 2.0f, LinearToGammaSpace(0.5f) },
        { 5, RenderSettings::kAmbientFlat, 1, LinearToGammaSpace(2.0f), LinearToGammaSpace(0.5f) },
        { 5, RenderSettings::kAmbientFlat, 0, 2.0f, LinearToGammaSpace(0.5f) },
    };
    for (const Case& test : cases)
    {
        // Has to be in place before the read, because the version 5 rule asks for the colour space
        // while it runs.
        ColorSpaceScope space(test.colorSpace);
        StoredVersionSix stored;
        stored.version = test.version;
        stored.mode = test.mode;
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = StoreLayout(stored, "RenderSettings", tree);
        // A new object for each case, so no value of the previous read can satisfy the checks.
        RenderSettings* read = NewSettings();
        ASSERT_TRUE(SafeReadObject(bytes, tree, *read));
        EXPECT_FLOAT_EQ(read->m_AmbientIntensity, test.intensity) << test.version << " " << test.mode;
        EXPECT_FLOAT_EQ(read->m_ReflectionIntensity, test.reflection) << test.version << " " << test.mode;
        // Colours are multiplied by the intensity, alpha too.
        EXPECT_FLOAT_EQ(read->m_AmbientEquatorColor.g, 0.25f * test.intensity);
        // The stored alpha is 1, so the result equals the intensity after conversion, for example
        // 2 in the first row.
        EXPECT_FLOAT_EQ(read->m_AmbientSkyColor.a, test.intensity);
        // Stored only as m_MixedShadowColor, so this shows that the version 7 rule picked it up.
        EXPECT_EQ(read->m_SubtractiveShadowColor, stored.mixedShadow);
        EXPECT_FALSE(read->m_UseRadianceAmbientProbe);
    }
}

TEST_F(RenderSettingsTest, FogPushesItsParametersAndOneKeyword)
{
    // In the first row the range of 20 gives a scale of 0.05, hence z of -0.05 and w of 30 * 0.05
    // = 1.5. The second row has no range: z and w are 0, yet the keyword stays on. The last row is
    // exponential-squared fog, switched off by a huge start it would not itself use.
    struct Case
    {
        bool fog;
        int32_t mode;
        float start, end, density;
        Vector4f params;
        uint32_t keyword;  // 0 for none
    } cases[] = {
        { true, RenderSettings::kFogLinear, 10.0f, 30.0f, 0.5f, { 0.5f * 1.2011224f, 0.5f * 1.442695f, -0.05f, 1.5f }, kKeywordFogLinear },
        { true, RenderSettings::kFogLinear, 20.0f, 20.0f, 0.5f, { 0.5f * 1.2011224f, 0.5f * 1.442695f, 0.0f, 0.0f }, kKeywordFogLinear },
        { true, RenderSettings::kFogExponential, 0.0f, 300.0f, 0.1f, { 0.1f * 1.2011224f, 0.1f * 1.442695f, 0.0f, 0.0f }, kKeywordFogExp },
        { true, RenderSettings::kFogExponentialSquared, 0.0f, 300.0f, 0.1f, { 0.1f * 1.2011224f, 0.1f * 1.442695f, 0.0f, 0.0f }, kKeywordFogExp2 },
        { false, RenderSettings::kFogLinear, 10.0f, 30.0f, 0.5f, { 0, 0, 0, 0 }, 0 },
        { true, RenderSettings::kFogNone, 10.0f, 30.0f, 0.5f, { 0, 0, 0, 0 }, 0 },
        // Values no number or huge, from a damaged file: fog is off.
        { true, RenderSettings::kFogLinear, std::numeric_limits<float>::quiet_NaN(), 30.0f, 0.5f, { 0, 0, 0, 0 }, 0 },
        { true, RenderSettings::kFogLinear, 10.0f, std::numeric_limits<float>::infinity(), 0.5f, { 0, 0, 0, 0 }, 0 },
        { true, RenderSettings::kFogExponential, 0.0f, 300.0f, std::numeric_limits<float>::quiet_NaN(), { 0, 0, 0, 0 }, 0 },
        { true, RenderSettings::kFogExponentialSquared, -3e38f, 300.0f, 0.1f, { 0, 0, 0, 0 }, 0 },
    };
    const uint32_t kFogKeywords[] = { kKeywordFogLinear, kKeywordFogExp, kKeywordFogExp2 };
    for (const Case& test : cases)
    {
        // The fields are set without CheckConsistency, so that equal distances and damaged values
        // reach ApplyFog unrepaired.
        settings->m_FogMode = test.mode;
        settings->m_LinearFogStart = test.start;
        settings->m_LinearFogEnd = test.end;
        settings->m_FogDensity = test.density;
        settings->SetFogEnabled(test.fog);
        const Vector4f params = DeviceVector("zeroza_FogParams");
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(params[i], test.params[i], 1e-6f) << test.mode << " " << i;
        // A case without a keyword expects fog to be off, and with it the distant default start
        // and end.
        const bool on = test.keyword != 0;
        EXPECT_EQ(DeviceVector("zeroza_FogStart").y, on ? test.start : 10000.0f);
        EXPECT_EQ(DeviceVector("zeroza_FogEnd").w, on ? test.end : 20000.0f);
        // All cases share one shader state. Checking the three keywords each time catches one left
        // enabled by the case before.
        for (uint32_t keyword : kFogKeywords)
            EXPECT_EQ(GetGlobalShaderState()->GetKeywords().IsEnabled(keyword), keyword == test.keyword) << test.mode;
    }
}

TEST_F(RenderSettingsTest, TheAmbientProbeFollowsTheAmbientMode)
{
    // Gamma space on purpose: the colours must be made linear for the probe even here.
    ColorSpaceScope space(0);
    const ColorRGBA sky(0.5f, 0.25f, 1.0f, 1.0f), equator(0.2f, 0.2f, 0.2f, 1.0f), ground(0.05f, 0.1f, 0.0f, 1.0f);
    settings->m_AmbientSkyColor = sky;
    settings->m_AmbientEquatorColor = equator;
    settings->m_AmbientGroundColor = ground;
    settings->m_AmbientProbe.Clear();
    // Values that the flat and trilight probes would not produce, so a wrongly chosen source would
    // show.
    settings->m_AmbientProbe.sh[0] = 3.0f;
    settings->m_AmbientProbe.sh[13] = -2.0f;

    // Recomputes the probe and checks it twice: the coefficients kept in the settings, then the
    // seven vectors in the shader state against a direct conversion of the expected probe.
    auto expectProbe = [&](const SphericalHarmonicsL2& expected, const char* what) {
        settings->UpdateAmbientProbe();
        for (int i = 0; i < 27; ++i)
            EXPECT_NEAR(settings->GetAmbientProbeInUse().sh[i], expected.sh[i], 1e-5f) << what << " " << i;
        Vector4f pushed[7], direct[7];
        PushedSH(pushed);
        SphericalHarmonicsL2::GetShaderConstants(expected, direct);
        for (int i = 0; i < 7; ++i)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(pushed[i][c], direct[i][c], 1e-5f) << what << " vector " << i;
    };

    SphericalHarmonicsL2 flat;
    flat.Clear();
    flat.AddAmbientLight(ColorRGBA(GammaToLinearSpace(sky.r), GammaToLinearSpace(sky.g), GammaToLinearSpace(sky.b), 1));
    settings->m_AmbientMode = RenderSettings::kAmbientFlat;
    expectProbe(flat, "flat");
    // No skybox material resolves here, so the same probe as in flat mode is expected.
    settings->m_AmbientMode = RenderSettings::kAmbientSkybox;
    expectProbe(flat, "skybox without a material");
    // Compared with the stored probe unscaled, as custom mode applies no intensity.
    settings->m_AmbientMode = RenderSettings::kAmbientCustom;
    expectProbe(settings->m_AmbientProbe, "custom");

    // A trilight gradient of one colour everywhere is an ambient term only.
    settings->m_AmbientMode = RenderSettings::kAmbientTrilight;
    settings->m_AmbientSkyColor = settings->m_AmbientEquatorColor = settings->m_AmbientGroundColor = equator;
    SphericalHarmonicsL2 uniform;
    uniform.Clear();
    // The three constants multiply to about 1, so e is just the linear value of 0.2: projecting
    // the six equal faces must give back the colour itself.
    const float e = GammaToLinearSpace(0.2f) * 0.2820948f * 0.2820948f * 12.566371f;
    uniform.AddAmbientLight(ColorRGBA(e, e, e, 1));
    expectProbe(uniform, "trilight");

    settings->m_AmbientSkyColor = sky;
    settings->m_AmbientGroundColor = ground;
    settings->m_UseRadianceAmbientProbe = true;
    SphericalHarmonicsL2 radiance;
    radiance.Clear();
    // Repeats the conversion separately from the code under test, whose own helper is local to its
    // file.
    const auto lin = [](const ColorRGBA& c) { return ColorRGBA(GammaToLinearSpace(c.r), GammaToLinearSpace(c.g), GammaToLinearSpace(c.b), c.a); };
    const ColorRGBA ls = lin(sky), le = lin(equator), lg = lin(ground);
    radiance.AddAmbientLight(le);
    // Alpha 0 matches what UpdateAmbientProbe computes, because the three alphas are all 1 and
    // cancel out.
    radiance.AddDirectionalLight(Vector3f(0, 1, 0), ColorRGBA(ls.r - le.r, ls.g - le.g, ls.b - le.b, 0));
    radiance.AddDirectionalLight(Vector3f(0, -1, 0), ColorRGBA(lg.r - le.r, lg.g - le.g, lg.b - le.b, 0));
    expectProbe(radiance, "trilight radiance");

    // The sky hemisphere is brighter than the ground one in the gradient too.
    settings->m_UseRadianceAmbientProbe = false;
    settings->UpdateAmbientProbe();
    // Checked on channel 2, where the contrast is strongest: the sky has 1.0 there and the ground
    // 0.
    EXPECT_GT(settings->GetAmbientProbeInUse().Get(2, 1), 0.0f) << "a bright sky raises the +y term";
}

TEST_F(RenderSettingsTest, DamagedAmbientValuesGiveNoAmbientLightAndAnError)
{
    ColorSpaceScope space(0);
    const float nan = std::numeric_limits<float>::quiet_NaN(), huge = 3e38f;
    // 3e38 is still a finite float but lies above the 1e30 limit. The colour cases leave the
    // stored probe at 0, so the damage can come only from the sky colour, and the custom cases do
    // the reverse.
    const struct
    {
        const char* name;
        int32_t mode;
        ColorRGBA sky;
        float probeValue;
    } cases[] = {
        { "custom probe of no number", RenderSettings::kAmbientCustom, ColorRGBA(0.5f, 0.5f, 0.5f, 1), nan },
        { "custom probe near the float limit", RenderSettings::kAmbientCustom, ColorRGBA(0.5f, 0.5f, 0.5f, 1), huge },
        { "flat sky of no number", RenderSettings::kAmbientFlat, ColorRGBA(nan, 0.5f, 0.5f, 1), 0 },
        { "flat sky beyond the float limit once linear", RenderSettings::kAmbientFlat, ColorRGBA(0.5f, huge, 0.5f, 1), 0 },
        { "trilight sky of no number", RenderSettings::kAmbientTrilight, ColorRGBA(0.5f, 0.5f, nan, 1), 0 },
    };
    for (const auto& c : cases)
    {
        settings->m_AmbientMode = c.mode;
        settings->m_AmbientSkyColor = c.sky;
        settings->m_AmbientProbe.Clear();
        settings->m_AmbientProbe.sh[4] = c.probeValue;
        // A new capture for each case, so the message of an earlier one cannot satisfy the check.
        LogCapture log;
        settings->UpdateAmbientProbe();
        EXPECT_TRUE(log.Contains("the ambient light is not a usable number")) << c.name;
        for (float v : settings->GetAmbientProbeInUse().sh)
            EXPECT_EQ(v, 0.0f) << c.name;
        // The cleared probe has to reach the shader state as well, since that is what objects are
        // lit with.
        Vector4f pushed[7];
        PushedSH(pushed);
        for (const Vector4f& v : pushed)
            EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w)) << c.name;
    }
}

TEST_F(RenderSettingsTest, ADamagedReflectionIntensityOrProbeGivesNoIndirectSpecularLight)
{
    ColorSpaceScope space(0);
    // A resolvable skybox material is needed; without it UpdateIndirectSpecularColor returns black
    // early and logs nothing, and the damaged values would not be reached.
    Object* sky = Track(Object::CreateOfType(Material::GetTypeInfo(), &Material::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    settings->m_SkyboxMaterial = sky->GetInstanceID();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // In the last row both numbers are within the limit on their own, but their product overflows
    // to infinity, so the check has to look at the result.
    const struct
    {
        const char* name;
        float intensity, coefficient;
    } cases[] = {
        { "intensity of no number", nan, 0.5f },
        { "intensity past the float limit", 3e38f, 0.5f },
        { "probe of no number", 1.0f, nan },
        { "probe past the float limit once scaled", 1e30f, 1e30f },
    };
    for (const auto& c : cases)
    {
        settings->m_ReflectionIntensity = c.intensity;
        settings->m_AmbientProbe.Clear();
        settings->m_AmbientProbe.Get(0, 0) = c.coefficient;
        LogCapture log;
        settings->UpdateIndirectSpecularColor();
        EXPECT_TRUE(log.Contains("there is no indirect specular light")) << c.name;
        EXPECT_EQ(settings->m_IndirectSpecularColor, ColorRGBA(0, 0, 0, 1)) << c.name;
    }
    settings->m_ReflectionIntensity = 0.5f;
    settings->m_AmbientProbe.Get(0, 0) = 0.5f;
    settings->UpdateIndirectSpecularColor();
    // Alpha is the reflection intensity itself, untouched by the gamma conversion, so 0.5 can be
    // compared directly.
    EXPECT_FLOAT_EQ(settings->m_IndirectSpecularColor.a, 0.5f) << "a usable one is kept";
}

TEST_F(RenderSettingsTest, UnresolvableReferencesFallBack)
{
    // Four different ids that name no object, so each reference has to take its own fallback.
    settings->m_SpotCookie = 123456;
    settings->m_HaloTexture = 123457;
    settings->m_SkyboxMaterial = 123458;
    settings->m_DefaultReflectionMode = 1;
    settings->m_CustomReflection = 123459;
    settings->m_ReflectionIntensity = 0.75f;
    // Starts white so that the change to black is visible.
    settings->m_IndirectSpecularColor = ColorRGBA(1, 1, 1, 1);
    settings->ApplySettings();

    EXPECT_EQ(settings->GetDefaultSpotCookie(), nullptr) << "no built-in cookie in this test: the id becomes 0";
    EXPECT_EQ(settings->m_SpotCookie, 0);
    EXPECT_EQ(GetGlobalShaderState()->GetTexture(FastPropertyName("_HaloFalloff")), static_cast<Texture*>(GetHaloTexture()));
    // The hook is called even though nothing resolved. The null clears an earlier reflection, and
    // the intensity is still passed along.
    ASSERT_EQ(s_Reflections.size(), 1u);
    EXPECT_EQ(s_Reflections[0].texture, nullptr);
    EXPECT_EQ(s_Reflections[0].intensity, 0.75f);
    EXPECT_EQ(settings->m_IndirectSpecularColor, ColorRGBA(0, 0, 0, 1));
    EXPECT_FALSE(settings->HasSkyboxMaterial());
}

TEST_F(RenderSettingsTest, OnlyTheActiveSettingsPush)
{
    RenderSettings* inactive = NewSettings();
    inactive->m_Fog = true;
    inactive->m_FogMode = RenderSettings::kFogExponential;
    // `settings` holds the context slot, so this call must return before it touches the hook or
    // the keywords.
    inactive->ApplySettings();
    EXPECT_TRUE(s_Reflections.empty());
    EXPECT_FALSE(GetGlobalShaderState()->GetKeywords().IsEnabled(kKeywordFogExp));

    // Loading goes through the same check: inactive settings push nothing, while the active ones
    // below push exactly once.
    inactive->AwakeFromLoad(0);
    EXPECT_TRUE(s_Reflections.empty());
    settings->AwakeFromLoad(0);
    EXPECT_EQ(s_Reflections.size(), 1u);
}

TEST_F(RenderSettingsTest, SetupAmbientWritesTheColoursInTheActiveSpace)
{
    settings->m_AmbientSkyColor = ColorRGBA(0.5f, 0.5f, 0.5f, 1.0f);
    settings->m_SubtractiveShadowColor = ColorRGBA(0.25f, 0.5f, 0.75f, 1.0f);
    // The same stored colours are pushed in gamma space and then in linear space; only the latter
    // converts the channels.
    for (int32_t colorSpace : { 0, 1 })
    {
        ColorSpaceScope space(colorSpace);
        settings->SetupAmbient(device);
        const float sky = colorSpace == 1 ? GammaToLinearSpace(0.5f) : 0.5f;
        EXPECT_FLOAT_EQ(DeviceVector("zeroza_AmbientSky").x, sky);
        EXPECT_FLOAT_EQ(DeviceVector("glstate_lightmodel_ambient").x, sky * 0.5f);
        // Alpha 1 is not converted in either space, so halving gives 0.5 in both.
        EXPECT_FLOAT_EQ(DeviceVector("glstate_lightmodel_ambient").w, 0.5f);
        EXPECT_FLOAT_EQ(DeviceVector("zeroza_ShadowColor").w, 1.0f);
    }
}

TEST_F(RenderSettingsTest, ColoursThatAreNoNumberOrHugeReachTheDeviceBlackWithAnError)
{
    ColorSpaceScope space(1);
    const float nan = std::numeric_limits<float>::quiet_NaN(), huge = 3e38f;
    // Each row damages one colour field and names the built-in that shows it. The sky colour
    // appears twice because it feeds two built-ins.
    const struct
    {
        ColorRGBA RenderSettings::*field;
        const char* builtin;
        float value;
    } cases[] = {
        { &RenderSettings::m_AmbientSkyColor, "zeroza_AmbientSky", nan },
        { &RenderSettings::m_AmbientSkyColor, "glstate_lightmodel_ambient", huge },
        { &RenderSettings::m_AmbientEquatorColor, "zeroza_AmbientEquator", nan },
        { &RenderSettings::m_AmbientGroundColor, "zeroza_AmbientGround", huge },
        { &RenderSettings::m_SubtractiveShadowColor, "zeroza_ShadowColor", nan },
        { &RenderSettings::m_FogColor, "zeroza_FogColor", huge },
    };
    for (const auto& c : cases)
    {
        // Clears the damage of the previous case, which would otherwise log the message by itself.
        settings->Reset();
        settings->m_Fog = true;
        (settings->*c.field).g = c.value;
        // The message is logged only once until this memory is cleared; without the call, the
        // second case would find an empty log.
        ClearLogMessageOnce();
        LogCapture log;
        // Both pushes are needed: ApplyFog writes the fog colour, SetupAmbient the others.
        settings->SetupAmbient(device);
        settings->ApplyFog();
        EXPECT_TRUE(log.Contains("is not a usable number; it is drawn black")) << c.builtin;
        // Only glstate_lightmodel_ambient starts with g. It holds half the sky colour, so the
        // fallback's alpha of 1 becomes 0.5 there.
        const Vector4f black = c.builtin[0] == 'g' ? Vector4f(0, 0, 0, 0.5f) : Vector4f(0, 0, 0, 1);
        EXPECT_EQ(DeviceVector(c.builtin), black) << c.builtin;
    }
}

TEST_F(RenderSettingsTest, ACustomReflectionOfTheWrongDimensionIsReportedAndNotUsed)
{
    // A plain Texture2D resolves as a Texture, so it passes the lookup and fails only on its
    // dimension.
    Texture* flat = static_cast<Texture*>(Track(Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0,
                                                                      MemLabelId::BaseObject, kCreateObjectDefault)));
    settings->m_DefaultReflectionMode = 1;
    settings->m_CustomReflection = flat->GetInstanceID();
    LogCapture log;
    // This reports the wrong shape; ApplyDefaultReflection checks the dimension again for itself
    // and passes null.
    settings->CheckConsistency();
    EXPECT_TRUE(log.Contains(" given while only CUBE is supported. Custom reflection texture will not be used"));
    settings->ApplyDefaultReflection();
    // One entry for the one direct call, so the consistency check did not push a reflection of its
    // own.
    ASSERT_EQ(s_Reflections.size(), 1u);
    EXPECT_EQ(s_Reflections[0].texture, nullptr);
}
