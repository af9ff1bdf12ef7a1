/*
 * Drives the functions that turn lights into shader constants, keywords, textures and scissor
 * rectangles, and reads the results back from a stub device and a shader state. Lights come from a
 * test source that owns them and builds their shader records; forward passes receive them through
 * a hand-made light list, while the view-space test writes raw records directly. Expected values
 * are worked out by hand from simple positions, ranges and factors. Several tests call a setup
 * function twice on the same device or state, so values left by the first call show whether the
 * second one overwrites or keeps them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/math/Rectf.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/shaders/tests/ColorSpaceScope.h"
#include "graphics/textures/TextureSettings.h"
#include "rendering/camera/lighting/ForwardLightList.h"
#include "rendering/camera/lighting/LightPassSetup.h"
#include "rendering/camera/lighting/tests/LightSetupTestLights.h"

namespace
{
    // Indexes into the device's built-in vectors. The first four start blocks of eight, one slot
    // for each vertex light, so light i is found at the base plus i.
    constexpr int32_t kLightColor0 = 0, kLightPosition0 = 8, kSpotDirection0 = 16, kLightAtten0 = 24, kVertexLightParams = 32;
    // The four-light data is stored by component: 81 holds the x of up to four lights, 83 their z,
    // and 84 their attenuations. kWorldToLight differs from the rest in that it indexes the
    // matrices, not the vectors.
    constexpr int32_t kWorldSpaceLightPos0 = 34, kLightColor = 35, k4LightPosX0 = 81, k4LightAtten0 = 84, kWorldToLight = 15;

    // Records each scissor call as text, so a test can compare which call was made, its numbers
    // and the number of calls in one step.
    class ScissorDevice : public StubGfxDevice
    {
    public:
        std::vector<std::string> calls;
        void SetScissorRect(const RectInt& r) override { calls.push_back("scissor " + Text(r)); }
        void DisableScissor() override { calls.push_back("no scissor"); }
        void SetStereoScissorRects(const RectInt* r) override { calls.push_back("stereo " + Text(r[0]) + " " + Text(r[1])); }
        // Writes the base class's eye mask directly. In the scissor test a mask of 2 selects the
        // right eye's rectangle.
        void SetActiveEye(int32_t mask) { m_StereoActiveEye = mask; }
        static std::string Text(const RectInt& r)
        {
            return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," + std::to_string(r.height);
        }
    };

    TextureShaderParams Texture(TextureID id)
    {
        TextureShaderParams params;
        params.texture = id;
        params.dimension = 2;
        return params;
    }

    class LightPassSetupTest : public ::testing::Test
    {
    protected:
        // Vec and Mat read the fixture's own device, and Keyword its own context. Tests that make
        // a local device must read from that one instead.
        const Vector4f& Vec(int32_t index) { return m_Device.GetTransformState().builtins.vectors[index]; }
        const Matrix4x4f& Mat(int32_t index) { return m_Device.GetTransformState().builtins.matrices[index]; }
        bool Keyword(uint32_t keyword) { return m_Context.GetKeywords().IsEnabled(keyword); }
        // The texture id "_LightTexture0" holds, or -1 when it was never set.
        int64_t LightTexture()
        {
            // The offset is negative until the property has been set, which lets a test tell
            // "nothing bound" from a bound texture.
            const int32_t offset = m_Context.GetPropertyOffset(FastPropertyName("_LightTexture0"), kShaderPropertyTexture);
            if (offset < 0)
                return -1;
            TexEnv env;
            // The value block is raw bytes, so the entry is copied out rather than read through a
            // cast pointer.
            std::memcpy(&env, m_Context.GetValueData() + offset, sizeof env);
            return env.texture;
        }
        // A list whose pointers and occlusion factors follow it in one block.
        ForwardLightList& MakeList(const ActiveLight* main, std::vector<const ActiveLight*> lights, int32_t pixelCount, std::vector<float> occlusion)
        {
            // Dividing by 8 and adding 1 rounds the byte size up to whole words: 100 bytes give 13
            // words, or 104 bytes. Using uint64_t keeps the block aligned for pointers. The list
            // returned lives in this buffer, so the next MakeList call overwrites it and earlier
            // references must not be used any more.
            m_ListBytes.assign(ForwardLightList::SizeFor(int32_t(lights.size())) / 8 + 1, 0);
            ForwardLightList& list = *reinterpret_cast<ForwardLightList*>(m_ListBytes.data());
            list.ambientMode = 0;
            list.mainLight = main;
            list.mainLightFade = 1;
            list.pixelLightCount = pixelCount;
            // Pixel lights come first in the list; whatever follows the first pixelCount entries
            // counts as vertex lights.
            list.vertexLightCount = int32_t(lights.size()) - pixelCount;
            list.lastPixelLightFade = list.lastVertexLightFade = 1;
            for (size_t i = 0; i < lights.size(); ++i)
            {
                list.GetLights()[i] = lights[i];
                // Indexed in step with the lights, so the caller must pass at least one occlusion
                // factor for each light.
                list.GetOcclusionFactors()[i] = occlusion[i];
            }
            return list;
        }

        // Colour space 1 keeps light colours as given, so 0.5 stays 0.5 in the records; colour
        // space 0 would encode it to about 0.735 and upset the expected products.
        ColorSpaceScope m_Linear{ 1 };
        TestLightSource m_Lights;
        ScissorDevice m_Device;
        GlobalShaderState m_Context{ MemLabelId::Shader };
        std::vector<uint64_t> m_ListBytes;
        // The ids differ so that the texture found in "_LightTexture0" tells which of the three
        // was chosen.
        const TextureShaderParams m_Cookie = Texture(7), m_SpotDefault = Texture(8), m_PointDefault = Texture(9);
    };
}

TEST_F(LightPassSetupTest, ForwardAddLightPerType)
{
    const struct
    {
        int32_t type;
        bool cookie;
        // The w component separates the two forms: 1 goes with a position, 0 with a direction. A
        // directional light stores its forward axis negated, so +z becomes (0, 0, -1, 0).
        Vector4f lightPos;
        uint32_t keyword;
        int64_t texture;
        // Whether a world-to-light matrix is written. A directional light without a cookie needs
        // none and must leave the old one in place.
        bool matrix;
    } cases[] = {
        { kLightSetupPoint, false, { 1, 2, 3, 1 }, kKeywordPoint, 9, true },
        { kLightSetupPoint, true, { 1, 2, 3, 1 }, kKeywordPointCookie, 7, true },
        { kLightSetupSpot, false, { 1, 2, 3, 1 }, kKeywordSpot, 8, true },
        { kLightSetupSpot, true, { 1, 2, 3, 1 }, kKeywordSpot, 7, true },
        { kLightSetupDirectional, false, { 0, 0, -1, 0 }, kKeywordDirectional, -1, false },
        { kLightSetupDirectional, true, { 0, 0, -1, 0 }, kKeywordDirectionalCookie, 7, true },
    };
    for (const auto& c : cases)
    {
        // A new device and state for each case, so that a texture or matrix set by an earlier
        // light cannot pass for one set by this light.
        ScissorDevice device;
        GlobalShaderState context(MemLabelId::Shader);
        // Turned on beforehand so that the cases other than the point cookie show that a keyword
        // left by an earlier light is switched off.
        context.GetKeywords().Enable(kKeywordPointCookie);
        LightSetupData& light = m_Lights.Add(c.type, Vector3f(1, 2, 3), 2, ColorRGBA(0.5f, 0.25f, 1, 1));
        light.hasCookie = c.cookie;
        light.cookieSize = 4;
        light.spotCotangent = 1; // a 90 degree cone
        Matrix4x4f marker;
        // The matrices expected here have non-zero elements, so a matrix still all zero after the
        // call means that nothing was written.
        marker.SetZero();
        device.GetTransformState().builtins.matrices[kWorldToLight] = marker;
        SetupForwardAddLight(device, light, context, m_Cookie, m_SpotDefault, m_PointDefault, 2.0f);

        const BuiltinShaderParamValues& builtins = device.GetTransformState().builtins;
        EXPECT_EQ(builtins.vectors[kWorldSpaceLightPos0], c.lightPos) << c.type << c.cookie;
        // The scale of 2 applies to alpha as well: (0.5, 0.25, 1, 1) becomes (1, 0.5, 2, 2).
        EXPECT_EQ(builtins.vectors[kLightColor], Vector4f(1, 0.5f, 2, 2)) << c.type << c.cookie;
        // Exactly one of the five may be on. A spot light uses the same keyword with and without a
        // cookie, so there only the texture tells the two apart.
        for (uint32_t keyword : { kKeywordSpot, kKeywordDirectional, kKeywordDirectionalCookie, kKeywordPoint, kKeywordPointCookie })
            EXPECT_EQ(context.GetKeywords().IsEnabled(keyword), keyword == c.keyword) << c.type << c.cookie << " " << keyword;
        const int32_t offset = context.GetPropertyOffset(FastPropertyName("_LightTexture0"), kShaderPropertyTexture);
        int64_t texture = -1;
        if (offset >= 0)
        {
            TexEnv env;
            std::memcpy(&env, context.GetValueData() + offset, sizeof env);
            texture = env.texture;
        }
        EXPECT_EQ(texture, c.texture) << c.type << c.cookie;
        EXPECT_EQ(std::memcmp(&builtins.matrices[kWorldToLight], &marker, sizeof marker) == 0, !c.matrix) << c.type;
    }
}

TEST_F(LightPassSetupTest, WorldToLightMatricesMapHandPoints)
{
    LightSetupData& point = m_Lights.Add(kLightSetupPoint, Vector3f(1, 2, 3), 2, ColorRGBA());
    Matrix4x4f matrix;
    ASSERT_TRUE(CalculateWorldToLightMatrix(point, matrix));
    // The point lies 2 along x from the light, which is its range, so it maps to length 1: (3 - 1)
    // / 2 = 1.
    EXPECT_EQ(matrix.MultiplyPoint3(Vector3f(3, 2, 3)), Vector3f(1, 0, 0));

    // Spot: w' = 2 tan(angle / 2) * z / range; a 90 degree cone gives w' = 2 z / range.
    LightSetupData& spot = m_Lights.Add(kLightSetupSpot, Vector3f(0, 0, 0), 4, ColorRGBA());
    // A cotangent of 1 belongs to a half angle of 45 degrees. A point on the cone's edge such as x
    // = 4, z = 4 gets x' = 4 * 0.25 = 1 and w' = 4 * 0.5 = 2, so it projects to 0.5.
    spot.spotCotangent = 1;
    ASSERT_TRUE(CalculateWorldToLightMatrix(spot, matrix));
    EXPECT_FLOAT_EQ(matrix.Get(3, 2), 0.5f);
    EXPECT_FLOAT_EQ(matrix.Get(3, 3), 0.0f);
    EXPECT_FLOAT_EQ(matrix.Get(0, 0), 0.25f);

    LightSetupData& directional = m_Lights.Add(kLightSetupDirectional, Vector3f(0, 0, 0), 4, ColorRGBA());
    directional.cookieSize = 2;
    // The result is false without a cookie even though a cookie size is set; the flag decides.
    EXPECT_FALSE(CalculateWorldToLightMatrix(directional, matrix));
    directional.hasCookie = true;
    ASSERT_TRUE(CalculateWorldToLightMatrix(directional, matrix));
    // Cookie space is divided by the size and shifted by half: 1 / 2 + 0.5 = 1 for x and y. Depth
    // is flattened, so z = 5 comes out as 0.
    EXPECT_EQ(matrix.MultiplyPoint3(Vector3f(1, 1, 5)), Vector3f(1, 1, 0));
    EXPECT_FALSE(CalculateWorldToLightMatrix(m_Lights.Add(kLightSetupRectangle, Vector3f(), 4, ColorRGBA()), matrix));
}

// A size a script may leave: 0 (negatives become 0), and one whose inverse overflows.
TEST_F(LightPassSetupTest, ADirectionalCookieOfNoSizeStillGivesAFiniteWorldToLightMatrix)
{
    // The light is placed away from the origin so that the translation part of the matrix takes
    // part too; at the origin it could hide a bad scale.
    LightSetupData& directional = m_Lights.Add(kLightSetupDirectional, Vector3f(3, -2, 7), 4, ColorRGBA());
    directional.hasCookie = true;
    // 1e-40 is above zero, but its inverse of 1e40 exceeds the largest float, about 3.4e38, so a
    // test for zero alone would not catch it. 0.001 is small yet has an ordinary inverse.
    for (const float size : { 0.0f, -0.0f, 1e-40f, 0.001f })
    {
        directional.cookieSize = size;
        Matrix4x4f matrix;
        ASSERT_TRUE(CalculateWorldToLightMatrix(directional, matrix)) << size;
        for (int i = 0; i < 16; ++i)
            EXPECT_TRUE(std::isfinite(matrix.m_Data[i])) << "size " << size << " element " << i;
        EXPECT_EQ(matrix.MultiplyPoint3(Vector3f(3, -2, 7)), Vector3f(0.5f, 0.5f, 0)) << "the light's own position is the cookie's centre";
    }
}

TEST_F(LightPassSetupTest, ForwardBaseFillsVertexLightsAndTheMainLight)
{
    ActiveLight& first = m_Lights.Activate(m_Lights.Add(kLightSetupPoint, Vector3f(1, 2, 3), 5, ColorRGBA(1, 1, 1, 1)));
    ActiveLight& second = m_Lights.Activate(m_Lights.Add(kLightSetupSpot, Vector3f(4, 5, 6), 10, ColorRGBA(0.5f, 0.5f, 0.5f, 1)));
    ActiveLight& main = m_Lights.Activate(m_Lights.Add(kLightSetupDirectional, Vector3f(0, 0, 0), 1, ColorRGBA(2, 2, 2, 1)));
    ForwardLightList& list = MakeList(&main, { &first, &second }, 0, { 0.5f, 1.0f });
    // Applies to the last vertex light alone, here the second. The first keeps a fade of 1 and is
    // dimmed only by its occlusion of 0.5.
    list.lastVertexLightFade = 0.25f;
    list.mainLightFade = 0.5f;
    SetupForwardBaseLights(m_Device, list, m_Context, m_SpotDefault, m_PointDefault);

    EXPECT_TRUE(Keyword(kKeywordVertexLightOn));
    // One vector holds the x of both lights, and the unused places are 0.
    EXPECT_EQ(Vec(k4LightPosX0), Vector4f(1, 4, 0, 0));
    EXPECT_EQ(Vec(k4LightPosX0 + 2), Vector4f(3, 6, 0, 0));
    // Each value is 25 / range^2: 25 / 25 = 1 for range 5 and 25 / 100 = 0.25 for range 10. Unused
    // places hold 1.
    EXPECT_EQ(Vec(k4LightAtten0), Vector4f(1, 0.25f, 1, 1));
    EXPECT_EQ(Vec(kLightColor0), Vector4f(0.5f, 0.5f, 0.5f, 0.5f));           // fade 1 x occlusion 0.5
    EXPECT_EQ(Vec(kLightColor0 + 1), Vector4f(0.125f, 0.125f, 0.125f, 0.25f)); // the last-vertex fade
    // Slots after the last vertex light are cleared to black.
    EXPECT_EQ(Vec(kLightColor0 + 2), Vector4f());
    EXPECT_EQ(Vec(kWorldSpaceLightPos0), Vector4f(0, 0, -1, 0));
    // The main light's colour (2, 2, 2, 1) is scaled by its own fade of 0.5, alpha included.
    EXPECT_EQ(Vec(kLightColor), Vector4f(1, 1, 1, 0.5f));
    EXPECT_TRUE(Keyword(kKeywordDirectional));
    EXPECT_EQ(LightTexture(), -1); // a directional light without a cookie binds nothing

    // No vertex lights: only the keyword changes; no main light: position and colour 0.
    ScissorDevice device;
    // A marker to show that the position vectors are not written when there are no vertex lights.
    device.GetTransformState().builtins.vectors[k4LightPosX0] = Vector4f(7, 7, 7, 7);
    SetupForwardBaseLights(device, MakeList(nullptr, {}, 0, {}), m_Context, m_SpotDefault, m_PointDefault);
    EXPECT_FALSE(Keyword(kKeywordVertexLightOn));
    EXPECT_EQ(device.GetTransformState().builtins.vectors[k4LightPosX0], Vector4f(7, 7, 7, 7));
    EXPECT_EQ(device.GetTransformState().builtins.vectors[kWorldSpaceLightPos0], Vector4f());
    EXPECT_EQ(device.GetTransformState().builtins.vectors[kLightColor], Vector4f());
    // The context still holds what the first call set, and a list without a main light does not
    // clear it.
    EXPECT_TRUE(Keyword(kKeywordDirectional)); // keywords untouched
}

TEST_F(LightPassSetupTest, FirstVertexLightTakesTheShareTheLastPixelLightGaveUp)
{
    // The faded last pixel light comes back as the first vertex light; a
    // directional one goes to the harmonics instead, and then the first vertex
    // light is another light at full strength.
    ActiveLight& point = m_Lights.Activate(m_Lights.Add(kLightSetupPoint, Vector3f(), 5, ColorRGBA(1, 1, 1, 1)));
    ActiveLight& directional = m_Lights.Activate(m_Lights.Add(kLightSetupDirectional, Vector3f(), 5, ColorRGBA(1, 1, 1, 1)));
    ActiveLight& vertex = m_Lights.Activate(m_Lights.Add(kLightSetupPoint, Vector3f(), 5, ColorRGBA(1, 1, 1, 1)));
    struct Case
    {
        const char* name;
        // The same pointer may stand twice: once as the pixel light and again among the vertex
        // lights that follow it.
        std::vector<const ActiveLight*> lights;
        float firstVertex, secondVertex;
    };
    const Case cases[] = {
        { "the point light again: the share it gave up", { &point, &point }, 0.25f, 0 },
        { "the point light again, then another: the last-vertex fade on the last", { &point, &point, &vertex }, 0.25f, 0.5f },
        { "after a directional pixel light: the last-vertex fade of the only one", { &directional, &vertex }, 0.5f, 0 },
        { "after a directional pixel light: full, then the last-vertex fade", { &directional, &vertex, &point }, 1, 0.5f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // One pixel light and occlusion factors of 1, so the colours read below are the fades
        // themselves.
        ForwardLightList& list = MakeList(nullptr, c.lights, 1, std::vector<float>(c.lights.size(), 1.0f));
        // The pixel light keeps 0.75, so its vertex copy gets 1 - 0.75 = 0.25. That holds even
        // when the copy is also the last vertex light: the last-vertex fade of 0.5 is neither used
        // instead nor multiplied in.
        list.lastPixelLightFade = 0.75f;
        list.lastVertexLightFade = 0.5f;
        SetupForwardBaseLights(m_Device, list, m_Context, m_SpotDefault, m_PointDefault);
        EXPECT_EQ(Vec(kLightColor0), Vector4f(c.firstVertex, c.firstVertex, c.firstVertex, c.firstVertex));
        // The device is shared by the cases, so the third one also shows that the 0.5 left in this
        // slot by the second is reset to 0.
        EXPECT_EQ(Vec(kLightColor0 + 1), Vector4f(c.secondVertex, c.secondVertex, c.secondVertex, c.secondVertex));
    }
}

// An infinite intensity keeps a light's lit channels infinite. A fade or an
// occlusion of 0 leaves such a light nothing to give, not a colour that is no
// number; any other factor keeps the channel infinite.
TEST_F(LightPassSetupTest, AnInfiniteLightScaledToNothingGivesNoLight)
{
    const float inf = std::numeric_limits<float>::infinity();
    ActiveLight& point = m_Lights.Activate(m_Lights.Add(kLightSetupPoint, Vector3f(1, 2, 3), 5, ColorRGBA(inf, 0, 0, 1)));
    ActiveLight& main = m_Lights.Activate(m_Lights.Add(kLightSetupDirectional, Vector3f(), 1, ColorRGBA(inf, 0, 0, 1)));
    for (float factor : { 0.0f, 0.5f })
    {
        SCOPED_TRACE(factor);
        // Infinity times 0 is not a number in floating point, so the zero factor has to be treated
        // apart from plain multiplication. Infinity times 0.5 stays infinite.
        const float red = factor == 0 ? 0.0f : inf;
        // Alpha starts at 1 and is scaled like the other channels, so it equals the factor.
        const Vector4f expected(red, 0, 0, factor);
        ForwardLightList& base = MakeList(&main, { &point }, 0, { factor });
        base.mainLightFade = factor;
        SetupForwardBaseLights(m_Device, base, m_Context, m_SpotDefault, m_PointDefault);
        EXPECT_EQ(Vec(kLightColor0), expected) << "vertex light";
        EXPECT_EQ(Vec(kLightColor), expected) << "main light";

        LightSetupData light;
        // The pointer is really a LightSetupData cast to the engine's type by the test source, so
        // its contents are fetched with the reader and not through the pointer.
        ReadLightSetupData(*point.light, light);
        SetupForwardAddLight(m_Device, light, m_Context, m_Cookie, m_SpotDefault, m_PointDefault, factor);
        EXPECT_EQ(Vec(kLightColor), expected) << "additive light";

        SetupVertexLitPassLights(m_Device, MakeList(nullptr, { &point }, 0, { factor }), m_Context, false);
        // Here alpha stays 1 whatever the factor, unlike in the three forward results above: only
        // red, green and blue are scaled.
        EXPECT_EQ(Vec(kLightColor0), Vector4f(red, 0, 0, 1)) << "vertex-lit light";
    }
}

TEST_F(LightPassSetupTest, VertexLightsInViewSpace)
{
    Matrix4x4f view;
    view.SetTranslate(Vector3f(0, 0, -10));
    // Matrix 1 is the view matrix the lights are transformed by. It moves points by -10 along z,
    // so the spot light's z of 3 becomes -7.
    m_Device.GetTransformState().builtins.matrices[1] = view;
    LightShaderRecord records[2];
    records[0].type = kLightSetupSpot;
    records[0].position = Vector4f(1, 2, 3, 1);
    records[0].direction = Vector4f(0, 0, 1, 0);
    records[0].spotAngle = 90;
    records[0].attenuation = 0.25f;
    records[0].range = 10;
    records[0].color = Vector4f(1, 2, 3, 1);
    records[1].type = kLightSetupDirectional;
    records[1].position = Vector4f(0, 1, 0, 0);
    records[1].spotAngle = -1;
    SetupVertexLights(m_Device, 2, records, m_Context, true);

    EXPECT_EQ(Vec(kLightColor0), Vector4f(1, 2, 3, 1));
    EXPECT_EQ(Vec(kLightPosition0), Vector4f(1, 2, -7, 1));
    // With w = 0 the view's translation has no effect; the direction is only negated, from (0, 1,
    // 0) to (0, -1, 0).
    EXPECT_EQ(Vec(kLightPosition0 + 1), Vector4f(0, -1, 0, 0));
    // The spot direction is stored negated as well, pointing back towards the light.
    EXPECT_EQ(Vec(kSpotDirection0), Vector4f(0, 0, -1, 0));
    EXPECT_EQ(Vec(kSpotDirection0 + 1), Vector4f(0, 0, 1, 0));
    // For a 90 degree cone c is cos 45 = 0.7071 and q is 1 / (0.9239 - 0.7071), about 4.61. The
    // expression (cos - c) * q therefore runs from 0 at the cone's edge to 1 at half of the half
    // angle.
    const float c = std::cos(3.1415927f / 4), q = 1 / (std::cos(3.1415927f / 8) - c);
    EXPECT_NEAR(Vec(kLightAtten0).x, c, 1e-6f);
    EXPECT_NEAR(Vec(kLightAtten0).y, q, 1e-5f);
    EXPECT_EQ(Vec(kLightAtten0).z, 0.25f);
    // The last component is the squared range, 10 * 10.
    EXPECT_EQ(Vec(kLightAtten0).w, 100.0f);
    // The record's spot angle of -1 marks a light that is no spot, which gives -1 and 1 in place
    // of the cosine and the scale.
    EXPECT_EQ(Vec(kLightAtten0 + 1), Vector4f(-1, 1, 0, 0));
    // The first unused slot gets a default position of (0, 0, 1, 0) rather than zeros.
    EXPECT_EQ(Vec(kLightPosition0 + 2), Vector4f(0, 0, 1, 0));
    // The first component is the number of lights, 2 here and 0 after the second call.
    EXPECT_EQ(Vec(kVertexLightParams), Vector4f(2, 0, 1, 0));
    EXPECT_TRUE(Keyword(kKeywordSpot));
    EXPECT_TRUE(Keyword(kKeywordShadowsScreen));

    // With a count of 0 the record pointer may be null. All eight slots must go back to their
    // defaults, including the two filled by the first call, and the keywords it enabled must go
    // off.
    SetupVertexLights(m_Device, 0, nullptr, m_Context, false);
    for (int32_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ(Vec(kLightColor0 + i), Vector4f());
        EXPECT_EQ(Vec(kLightPosition0 + i), Vector4f(0, 0, 1, 0));
    }
    EXPECT_EQ(Vec(kVertexLightParams), Vector4f(0, 0, 1, 0));
    EXPECT_FALSE(Keyword(kKeywordSpot));
    EXPECT_FALSE(Keyword(kKeywordPoint));
    EXPECT_FALSE(Keyword(kKeywordShadowsScreen));
}

TEST_F(LightPassSetupTest, ScissorRectanglesPerStereoMode)
{
    // Eye rectangles are fractions of this viewport: x = 0.25 * 100 = 25, y = 0.5 * 50 = 25, width
    // 50, and a height of 12.5 that comes out as 13. With addOffset the origin is added, giving 35
    // and 45.
    const Rectf viewport{ 10, 20, 100, 50 };
    const struct
    {
        int32_t mode, activeEye;
        bool useActiveEye, addOffset;
        // In modes 2 and 3 both eyes receive one rectangle that encloses the two: (0, 0, 0.1, 0.1)
        // with (0.5, 0.5, 0.5, 0.5) covers the whole viewport. A rectangle with zero width or
        // height is left out of it. In mode 1 both eyes again get the same area, but the right one
        // starts 100 further along x, at 150 instead of 50.
        Rectf left, right;
        const char* expected;
    } cases[] = {
        { 0, 3, false, true, { 0.25f, 0.5f, 0.5f, 0.25f }, { 0, 0, 1, 1 }, "scissor 35,45,50,13" },
        { 0, 3, false, false, { 0.25f, 0.5f, 0.5f, 0.25f }, { 0, 0, 1, 1 }, "scissor 25,25,50,13" },
        { 0, 2, true, false, { 0.25f, 0.5f, 0.5f, 0.25f }, { 0, 0, 1, 1 }, "scissor 0,0,100,50" },
        { 2, 3, false, false, { 0, 0, 0.1f, 0.1f }, { 0.5f, 0.5f, 0.5f, 0.5f }, "stereo 0,0,100,50 0,0,100,50" },
        { 2, 3, false, false, { 0, 0, 0, 0.1f }, { 0.5f, 0.5f, 0.5f, 0.5f }, "stereo 50,25,50,25 50,25,50,25" },
        { 3, 3, false, false, { 0.5f, 0.5f, 0.5f, 0.5f }, { 0, 0, 0.1f, 0 }, "stereo 50,25,50,25 50,25,50,25" },
        { 1, 3, false, false, { 0.5f, 0.5f, 0.5f, 0.5f }, { 0, 0, 0.1f, 0 }, "stereo 50,25,50,25 150,25,50,25" },
    };
    for (const auto& c : cases)
    {
        ScissorDevice device;
        device.SetSinglePassStereo(c.mode);
        device.SetActiveEye(c.activeEye);
        const Rectf eyes[2] = { c.left, c.right };
        SetLightScissorRect(device, eyes, c.useActiveEye, viewport, c.addOffset, 200);
        // Compares the whole list, so a second scissor call would fail the case as surely as a
        // wrong number.
        EXPECT_EQ(device.calls, std::vector<std::string>{ c.expected }) << c.mode;
    }
    // The flag chooses between setting the given rectangle again and switching the scissor off;
    // the rectangle is ignored in the second case.
    RestoreScissorRect(m_Device, true, { 1, 2, 3, 4 });
    RestoreScissorRect(m_Device, false, { 1, 2, 3, 4 });
    EXPECT_EQ(m_Device.calls, (std::vector<std::string>{ "scissor 1,2,3,4", "no scissor" }));
}
