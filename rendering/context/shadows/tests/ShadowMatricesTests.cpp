/*
 * Checks the spot, point and directional shadow matrix functions, and the cascade split table,
 * against values worked out by hand. The fixture builds one source with five light slots and a
 * simple camera; a test changes a few fields, makes the call and reads back the view, the
 * projection and the split data. Refused input must return false and leave known defaults instead
 * of half-written matrices. The hooks are global state shared between tests, so the fixture resets
 * them on the way in and on the way out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "rendering/context/LightCullingTypes.h"
#include "rendering/context/ShadowDrawingSettings.h"
#include "rendering/context/shadows/ShadowMatrices.h"

namespace
{
// Absolute, not relative. Comparisons that need more or less room, such as the texel grid and the
// larger view offsets, pass their own value.
constexpr float kTolerance = 1e-4f;

// The expected rows are written as on paper and read through Get(row, column), so the check does
// not depend on how the matrix stores its elements.
void ExpectMatrix(const Matrix4x4f& actual, const float (&rows)[4][4], float tolerance = kTolerance)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual.Get(r, c), rows[r][c], tolerance) << "row " << r << " column " << c;
}

// m_Source refers to the arrays of the fixture, and m_Lights holds addresses into m_LightData. A
// test can therefore edit a light or a record after construction and the next call sees the
// change.
class ShadowMatricesTest : public testing::Test
{
protected:
    // Each value is an index into m_Lights and m_SplitPlanes. The first three also index
    // m_LightData; the last two have no light data of their own and must not be used there.
    enum Light { kSpot, kDirectional, kPoint, kNoCasters, kNoLight };

    ShadowMatricesTest()
    {
        for (ShadowLightMatrixData& light : m_LightData)
        {
            light.localToWorld.SetTranslate(Vector3f(1, 2, 3));
            light.worldToLocal.SetTranslate(Vector3f(-1, -2, -3));
        }
        m_LightData[kSpot].type = 0;
        m_LightData[kSpot].range = 50;
        m_LightData[kSpot].shadowNearPlane = 0.05f;
        // The cotangent is expected unchanged as the x and y scale of the spot projection, so 2
        // appears there directly.
        m_LightData[kSpot].spotCotangent = 2;
        m_LightData[kDirectional].type = 1;
        // Replaces the translation set in the loop, so the light's axes are the world's and the
        // expected directional views can be written down without a rotation.
        m_LightData[kDirectional].localToWorld.SetIdentity();
        m_LightData[kPoint].type = 2;
        m_LightData[kPoint].range = 10;
        // The second value picks the light's entry in m_Shadowed, and -1 means it has none. Record
        // 1 belongs to the directional light, which is why the caster bounds below go there.
        m_Lights[kSpot] = { &m_LightData[kSpot], 0 };
        m_Lights[kDirectional] = { &m_LightData[kDirectional], 1 };
        m_Lights[kPoint] = { &m_LightData[kPoint], 2 };
        m_Lights[kNoCasters] = { &m_LightData[kSpot], -1 };
        m_Lights[kNoLight] = { nullptr, 0 };
        m_Shadowed[1].casterBounds.Encapsulate(Vector3f(-5, -5, -5));
        m_Shadowed[1].casterBounds.Encapsulate(Vector3f(5, 5, 5));

        m_Source.lights = m_Lights;
        // Counts the two unusable slots as well, so index 5 is the first one past the end.
        m_Source.lightCount = 5;
        m_Source.shadowedLights = m_Shadowed;
        m_Source.shadowedLightCount = 3;
        m_Source.splitPlanes = m_SplitPlanes;
        // A 90 degree camera at the origin with near 1 and shadows to its far plane at 21.
        ShadowMatrixCullData& data = m_Source.cullData;
        // With 90 degrees and aspect 1 the half width equals the depth: the corners at depth d are
        // (+-d, +-d, -d).
        data.shadowProjection.SetPerspective(90, 1, 1, 21);
        data.clipToWorld.SetIdentity();
        data.cameraToWorld.SetIdentity();
        data.cameraNear = data.projectionNear = 1;
        data.projectionFar = data.shadowDistance = 21;
        // All six planes share a normal and differ in w, so a plane that comes back can be
        // recognised by its number: 4 for planes[4], 5 for planes[5].
        for (int i = 0; i < 6; ++i)
            data.shadowCullingPlanes[i] = Vector4f(0, 0, 1, float(i));
        // The corners' mean and farthest corner: the sphere can be worked out by hand.
        m_Source.conservativeSphere = 1;
        m_Source.sphereIterations = 0;
        GetShadowMatrixHooks() = ShadowMatrixHooks{};
    }
    // Runs after a failed ASSERT too, so a hook installed by one test cannot reach the next.
    ~ShadowMatricesTest() override { GetShadowMatrixHooks() = ShadowMatrixHooks{}; }

    // Results land in m_View, m_Projection and m_Split, and a second call overwrites them. A test
    // that compares two calls has to save the first result, as the texel grid test does with the
    // projection.
    bool Directional(int32_t split, int32_t count, int32_t light = kDirectional, float nearPlaneOffset = 0)
    {
        return ComputeDirectionalShadowMatricesAndCullingPrimitives(m_Source, light, split, count, m_Ratios, kResolution, nearPlaneOffset,
                                                                    m_View, m_Projection, m_Split);
    }

    // Enters the expected numbers twice: as the ten-texel growth 10 / 1024 and as the texel size,
    // the sphere's diameter / 1024.
    static constexpr int32_t kResolution = 1024;
    ShadowLightMatrixData m_LightData[3];
    ShadowActiveLight m_Lights[5];
    ShadowedLightCullingRecord m_Shadowed[3];
    ShadowSplitPlanes m_SplitPlanes[5];
    ShadowMatrixSource m_Source;
    // Cumulative fractions of the range from 1 to 21, not slice lengths: they cut it at 3, 7 and
    // 13.
    float m_Ratios[3] = { 0.1f, 0.3f, 0.6f };
    Matrix4x4f m_View, m_Projection;
    ShadowSplitData m_Split;
};

// The comparison with the identity is exact, and a radius of minus infinity marks a split without
// a sphere. The near distance and the blend factor are left out because refused calls keep what
// the caller had there.
void ExpectDefaults(const Matrix4x4f& view, const Matrix4x4f& projection, const ShadowSplitData& split)
{
    EXPECT_TRUE(view.IsIdentity(0));
    EXPECT_TRUE(projection.IsIdentity(0));
    EXPECT_EQ(split.cullingPlaneCount, 0);
    EXPECT_EQ(split.cullingSphere.w, -std::numeric_limits<float>::infinity());
}
} // namespace

TEST_F(ShadowMatricesTest, LightsThatDoNotFitGetTheDefaults)
{
    enum Operation { kDirectionalCall, kSpotCall, kPointCall };
    struct Case
    {
        const char* what;
        Operation operation;
        int32_t light;
        // The defaults describe one valid cascade, so a case that names only its light fails
        // because of that light and not because of the split.
        int32_t split = 0, count = 1; // directional
        int32_t face = 0;             // point
    };
    const Case cases[] = {
        { "directional without casters record", kDirectionalCall, kNoCasters },
        { "directional without light", kDirectionalCall, kNoLight },
        { "directional past the lights", kDirectionalCall, 5 },
        { "directional of a spot light", kDirectionalCall, kSpot },
        { "split count 5", kDirectionalCall, kDirectional, 0, 5 },
        { "split index at the count", kDirectionalCall, kDirectional, 2, 2 },
        { "negative split", kDirectionalCall, kDirectional, -1, 2 },
        { "spot without casters record", kSpotCall, kNoCasters },
        { "spot without light", kSpotCall, kNoLight },
        { "spot of a point light", kSpotCall, kPoint },
        { "spot at index -1", kSpotCall, -1 },
        { "point of a spot light", kPointCall, kSpot },
        { "point without light", kPointCall, kNoLight },
        { "cube face 6", kPointCall, kPoint, 0, 1, 6 },
        { "cube face -1", kPointCall, kPoint, 0, 1, -1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Recognisable values go in before the call. The plane count and the zeroed view must be
        // replaced by the defaults, while 7 and 0.5 must survive.
        m_Split.splitNearDistance = 7;
        m_Split.cascadeBlendCullingFactor = 0.5f;
        m_Split.cullingPlaneCount = 4;
        m_View.SetZero();
        bool result = true;
        if (c.operation == kDirectionalCall)
            result = Directional(c.split, c.count, c.light);
        else if (c.operation == kSpotCall)
            result = ComputeSpotShadowMatricesAndCullingPrimitives(m_Source, c.light, m_View, m_Projection, m_Split);
        else
            result = ComputePointShadowMatricesAndCullingPrimitives(m_Source, c.light, c.face, 0, m_View, m_Projection, m_Split);
        EXPECT_FALSE(result);
        ExpectDefaults(m_View, m_Projection, m_Split);
        // A refused call resets the matrices, the planes and the sphere but leaves these two
        // fields alone.
        EXPECT_EQ(m_Split.splitNearDistance, 7);
        EXPECT_EQ(m_Split.cascadeBlendCullingFactor, 0.5f);
    }
}

TEST_F(ShadowMatricesTest, SpotViewLooksDownTheLightAndNearFollowsItsRange)
{
    ASSERT_TRUE(ComputeSpotShadowMatricesAndCullingPrimitives(m_Source, kSpot, m_View, m_Projection, m_Split));
    // The light sits at (1, 2, 3) and the view negates z. A point ten units ahead, at z = 13, gets
    // -13 + 3 = -10, in front of a viewer that looks down negative z.
    ExpectMatrix(m_View, { { 1, 0, 0, -1 }, { 0, 1, 0, -2 }, { 0, 0, -1, 3 }, { 0, 0, 0, 1 } });
    // Range 50: near min(0.5, 0.1) = 0.1 over the shadow near plane 0.05.
    ExpectMatrix(m_Projection, { { 2, 0, 0, 0 }, { 0, 2, 0, 0 }, { 0, 0, -50.1f / 49.9f, -10 / 49.9f }, { 0, 0, -1, 0 } });
    // The near plane is the larger of the light's own value and the range bound, which is a
    // hundredth of the range but at most 0.1.
    EXPECT_FLOAT_EQ(m_Split.splitNearDistance, 0.1f);
    // Spots report no culling planes, unlike point faces, which report six.
    EXPECT_EQ(m_Split.cullingPlaneCount, 0);

    // A hundredth of 5 is 0.05, below the cap of 0.1, so the bound now follows the range and ties
    // with the light's own near plane.
    m_LightData[kSpot].range = 5;
    ASSERT_TRUE(ComputeSpotShadowMatricesAndCullingPrimitives(m_Source, kSpot, m_View, m_Projection, m_Split));
    EXPECT_FLOAT_EQ(m_Split.splitNearDistance, 0.05f);
}

// The depth terms divide by near - far, so near must lie strictly before far. A spot's far plane
// is its range, a point's is 1.01 times its range, and the same numbers can therefore fail for one
// and fit for the other.
TEST_F(ShadowMatricesTest, LocalLightsWhoseNearPlaneReachesTheirRangeCastNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* what;
        int32_t light;
        float range, shadowNearPlane;
        // Range 0.2 with near 0.2 shows the difference: the spot has 0.2 against 0.2 and is
        // refused, the point has 0.2 against 0.202 and fits. A NaN range must be refused as well,
        // although every ordering comparison with it is false.
        bool fits;
    } cases[] = {
        { "spot near past the range", kSpot, 0.1f, 0.2f, false },
        { "spot near at the range", kSpot, 0.2f, 0.2f, false },
        { "spot of range 0", kSpot, 0, 0, false },
        { "spot of NaN range", kSpot, nan, 0.2f, false },
        { "point near past its far plane", kPoint, 0.15f, 0.2f, false },
        { "point of range 0", kPoint, 0, 0, false },
        { "point near at the range, inside the far plane", kPoint, 0.2f, 0.2f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_LightData[c.light].range = c.range;
        m_LightData[c.light].shadowNearPlane = c.shadowNearPlane;
        m_Split.splitNearDistance = 7;
        const bool fits = c.light == kSpot ? ComputeSpotShadowMatricesAndCullingPrimitives(m_Source, c.light, m_View, m_Projection, m_Split)
                                           : ComputePointShadowMatricesAndCullingPrimitives(m_Source, c.light, 0, 0, m_View, m_Projection,
                                                                                            m_Split);
        EXPECT_EQ(fits, c.fits);
        // For the point case that fits, the term is 0.402 / -0.002, about -201. With near behind
        // far the sign would flip.
        if (fits)
        {
            // (near + far) / (near - far): below -1 only while near is before far.
            EXPECT_LT(m_Projection.Get(2, 2), -1.0f);
            // A case that fits has written real matrices and a new near distance, so the checks
            // for a refused call do not apply to it.
            continue;
        }
        ExpectDefaults(m_View, m_Projection, m_Split);
        EXPECT_EQ(m_Split.splitNearDistance, 7);
    }
}

// An unusable near plane does not refuse the light. The range bound takes over, so the result
// equals that of a light whose own near plane is below the bound.
TEST_F(ShadowMatricesTest, LocalLightsWithANaNOrNegativeNearPlaneUseTheRangeBound)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* what;
        int32_t light;
        // The last value is the expected near plane, min(range / 100, 0.1): 0.1 for ranges 50 and
        // 10, 0.05 for range 5.
        float range, shadowNearPlane, near;
    } cases[] = {
        { "spot, NaN near", kSpot, 50, nan, 0.1f },
        { "spot of range 5, NaN near", kSpot, 5, nan, 0.05f },
        { "spot, negative near", kSpot, 50, -1, 0.1f },
        { "spot, minus infinite near", kSpot, 50, -inf, 0.1f },
        { "point, NaN near", kPoint, 10, nan, 0.1f },
        { "point of range 5, NaN near", kPoint, 5, nan, 0.05f },
        { "point, negative near", kPoint, 10, -3, 0.1f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_LightData[c.light].range = c.range;
        m_LightData[c.light].shadowNearPlane = c.shadowNearPlane;
        const bool fits = c.light == kSpot ? ComputeSpotShadowMatricesAndCullingPrimitives(m_Source, c.light, m_View, m_Projection, m_Split)
                                           : ComputePointShadowMatricesAndCullingPrimitives(m_Source, c.light, 0, 0, m_View, m_Projection,
                                                                                            m_Split);
        EXPECT_TRUE(fits);
        // Moves on instead of asserting, so one refused case does not hide the results of those
        // after it.
        if (!fits)
            continue;
        EXPECT_FLOAT_EQ(m_Split.splitNearDistance, c.near);
        // Mirrors the far planes in use: a spot of range 50 ends at 50, a point of range 10 at
        // 10.1.
        const float far = c.light == kSpot ? c.range : c.range * 1.01f;
        EXPECT_NEAR(m_Projection.Get(2, 2), (c.near + far) / (c.near - far), kTolerance);
        EXPECT_NEAR(m_Projection.Get(2, 3), 2 * c.near * far / (c.near - far), kTolerance);
        // Does nothing for spots, which have no planes. For points, a NaN near plane that slipped
        // through would show up in w.
        for (int i = 0; i < m_Split.cullingPlaneCount; ++i)
            EXPECT_TRUE(std::isfinite(m_Split.cullingPlanes[i].w)) << "plane " << i;
    }
}

// A light reaching everything draws its shadows with the far plane at infinity: the
// projection is the limit of a growing range, never NaN. So does a finite range large
// enough that the depth terms overflow (a script's float max with a far-off near plane).
TEST_F(ShadowMatricesTest, LocalLightsOfInfiniteRangeProjectToAFarPlaneAtInfinity)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        // The finite ranges are chosen to overflow: 2 * 5 * 3e38 is 3e39, past the largest float
        // of about 3.4e38. Scaling the float maximum by 1.01 for a point overflows as well.
        float range;
        float near;
    } cases[] = { { inf, 0.2f }, { std::numeric_limits<float>::max(), 2.0f }, { 3e38f, 5.0f } };
    for (const auto& c : cases)
        for (const int32_t light : { int32_t(kSpot), int32_t(kPoint) })
        {
            SCOPED_TRACE(testing::Message() << (light == kSpot ? "spot" : "point") << " of range " << c.range << " near " << c.near);
            m_LightData[light].range = c.range;
            m_LightData[light].shadowNearPlane = c.near;
            const bool fits = light == kSpot ? ComputeSpotShadowMatricesAndCullingPrimitives(m_Source, light, m_View, m_Projection, m_Split)
                                             : ComputePointShadowMatricesAndCullingPrimitives(m_Source, light, 0, 0, m_View, m_Projection, m_Split);
            ASSERT_TRUE(fits);
            EXPECT_FLOAT_EQ(m_Split.splitNearDistance, c.near);
            // As far grows, (near + far) / (near - far) tends to -1 and 2 * near * far / (near -
            // far) to -2 * near, which is -0.4 for near 0.2. Evaluated directly with an infinite
            // far, the first would be infinity over infinity, a NaN.
            EXPECT_EQ(m_Projection.Get(2, 2), -1.0f);
            EXPECT_FLOAT_EQ(m_Projection.Get(2, 3), -2.0f * c.near);
            EXPECT_EQ(m_Projection.Get(3, 2), -1.0f);
            for (int r = 0; r < 4; ++r)
                for (int col = 0; col < 4; ++col)
                {
                    EXPECT_TRUE(std::isfinite(m_Projection.Get(r, col))) << "row " << r << " column " << col;
                }
            // A far plane at infinity must still be given with finite components, because an
            // infinite w can turn into NaN in later arithmetic.
            for (int i = 0; i < m_Split.cullingPlaneCount; ++i)
                for (int k = 0; k < 4; ++k)
                {
                    EXPECT_TRUE(std::isfinite(m_Split.cullingPlanes[i][k])) << "plane " << i << " component " << k;
                }
        }
}

TEST_F(ShadowMatricesTest, PointFacesLookAlongTheirAxesOnePercentPastTheRange)
{
    const struct
    {
        int32_t face;
        Vector3f direction;
        // The third row shows where a face looks. On face 0 a point ten units along +x, (11, 2,
        // 3), gets z = -11 + 1 = -10, so it lies in front of the viewer.
        float view[4][4];
    } cases[] = {
        { 0, { 1, 0, 0 }, { { 0, 0, -1, 3 }, { 0, -1, 0, 2 }, { -1, 0, 0, 1 }, { 0, 0, 0, 1 } } },
        { 3, { 0, -1, 0 }, { { 1, 0, 0, -1 }, { 0, 0, -1, 3 }, { 0, 1, 0, -2 }, { 0, 0, 0, 1 } } },
        { 5, { 0, 0, -1 }, { { -1, 0, 0, 1 }, { 0, -1, 0, 2 }, { 0, 0, 1, -3 }, { 0, 0, 0, 1 } } },
    };
    // The fixture sets no near plane for the point light, so 0.2 is the one its data starts with;
    // the range bound of 0.1 is lower. Far is 10 * 1.01.
    const float near = 0.2f, far = 10.1f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.face);
        ASSERT_TRUE(ComputePointShadowMatricesAndCullingPrimitives(m_Source, kPoint, c.face, 0, m_View, m_Projection, m_Split));
        ExpectMatrix(m_View, c.view);
        ExpectMatrix(m_Projection, { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, (near + far) / (near - far), 2 * near * far / (near - far) },
                                     { 0, 0, -1, 0 } });
        EXPECT_FLOAT_EQ(m_Split.splitNearDistance, near);
        ASSERT_EQ(m_Split.cullingPlaneCount, 6);
        // Walks from the light along the face's axis and counts a point as inside when no plane
        // gives a negative signed distance. On the axis the near and far planes decide, so the
        // four probes below bracket 0.2 and 10.1 by 0.01 on each side.
        auto inside = [&](float distance) {
            const Vector3f p = Vector3f(1, 2, 3) + c.direction * distance;
            for (int i = 0; i < 6; ++i)
                if (Dot(Vector3f(m_Split.cullingPlanes[i].x, m_Split.cullingPlanes[i].y, m_Split.cullingPlanes[i].z), p) +
                        m_Split.cullingPlanes[i].w < 0)
                    return false;
            return true;
        };
        EXPECT_FALSE(inside(0.19f));
        EXPECT_TRUE(inside(0.21f));
        EXPECT_TRUE(inside(10.09f));
        EXPECT_FALSE(inside(10.11f));
    }
    // The bias widens the field of view.
    ASSERT_TRUE(ComputePointShadowMatricesAndCullingPrimitives(m_Source, kPoint, 0, 10, m_View, m_Projection, m_Split));
    // The bias is added to the 90 degrees of a cube face: 100 in total, 50 to each side. The scale
    // falls from 1 to about 0.839, so the face covers more.
    EXPECT_NEAR(m_Projection.Get(0, 0), 1 / std::tan(50 * 3.14159265f / 180), kTolerance);
}

TEST_F(ShadowMatricesTest, PointFacesOutsideZeroTo180DegreesDoNotFit)
{
    // Added to 90 these give 0, -10, 180, 210 and NaN degrees. Both ends of the interval are
    // excluded, since the cotangent of the half angle is infinite at 0 and zero at 180.
    for (float bias : { -90.0f, -100.0f, 90.0f, 120.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        SCOPED_TRACE(bias);
        EXPECT_FALSE(ComputePointShadowMatricesAndCullingPrimitives(m_Source, kPoint, 0, bias, m_View, m_Projection, m_Split));
        ExpectDefaults(m_View, m_Projection, m_Split);
    }
    // 179 degrees is still a valid, if extreme, field of view.
    EXPECT_TRUE(ComputePointShadowMatricesAndCullingPrimitives(m_Source, kPoint, 0, 89, m_View, m_Projection, m_Split));
}

TEST_F(ShadowMatricesTest, CascadeSplitTableContinuesPastTheLastSplit)
{
    // The range is now 100 long, so a ratio reads as a percentage: 0.25 ends at 1 + 25 = 26.
    m_Source.cullData.cameraNear = 1;
    m_Source.cullData.shadowDistance = 101;
    // Two cascades need one ratio, because the last cascade ends at the shadow distance. The 0.5
    // and 0.75 must not show up in the table.
    const float ratios[3] = { 0.25f, 0.5f, 0.75f };
    const CascadeSplitTable table = BuildCascadeSplitTable(m_Source, 2, ratios, 0.5f);
    // Entries past the last split keep growing by one percent each: 101, 102.01, 103.0301. The
    // table stays strictly increasing even in the slots that no cascade uses.
    const float distances[5] = { 1, 26, 101, 101 * 1.01f, 101 * 1.01f * 1.01f };
    const float fractions[5] = { 0, 0.25f, 1, 1.01f, 1.01f * 1.01f };
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_FLOAT_EQ(table.distances[k], distances[k]) << k;
        EXPECT_FLOAT_EQ(table.fractions[k], fractions[k]) << k;
    }
    EXPECT_EQ(table.cascadeCount, 2);
    EXPECT_EQ(table.nearPlaneOffset, 0.5f);
    EXPECT_EQ(table.conservativeSphere, 1);
}

TEST_F(ShadowMatricesTest, OneCascadeFitsTheSphereOfTheWholeShadowRange)
{
    ASSERT_TRUE(Directional(0, 1));
    // Corners (+-1, +-1, -1) and (+-21, +-21, -21): mean (0, 0, -11), farthest a far corner.
    const float r = std::sqrt(21.0f * 21 * 2 + 100);
    // The centre is midway between depths 1 and 21. A far corner is (21, 21, -10) away from it, so
    // r = sqrt(982), about 31.34; a near corner is only about 10.1 away.
    EXPECT_NEAR(m_Split.cullingSphere.z, -11, kTolerance);
    EXPECT_NEAR(m_Split.cullingSphere.w, r, kTolerance);
    EXPECT_FLOAT_EQ(m_Split.splitNearDistance, 1);
    // The viewer stands 1.2 r behind the centre, so the sphere covers depths 0.2 r to 2.2 r. The
    // projection runs from 0.1 r to 2.3 r and leaves 0.1 r to spare at both ends.
    ExpectMatrix(m_View, { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, -1, -11 - 1.2f * r }, { 0, 0, 0, 1 } }, 1e-3f);
    // The box is the sphere's diameter; depth from 0.1 to 2.3 half depths.
    ExpectMatrix(m_Projection, { { 1 / r, 0, 0, 0 }, { 0, 1 / r, 0, 0 }, { 0, 0, -2 / (2.2f * r), -2.4f / 2.2f }, { 0, 0, 0, 1 } });
}

TEST_F(ShadowMatricesTest, FourCascadesGrowByTenTexelsAndSliceTheRange)
{
    ASSERT_TRUE(Directional(0, 4));
    // Slice 0 to 0.1: corners (+-1, +-1, -1) and (+-3, +-3, -3).
    const float r = std::sqrt(19.0f);
    // The centre lies at depth 2 and a far corner is (3, 3, -1) away, hence sqrt(9 + 9 + 1). The
    // reported sphere does not include the growth that widens the box below.
    EXPECT_NEAR(m_Split.cullingSphere.w, r, kTolerance);
    // With several cascades the box is wider than the sphere by the factor 1 + 10 / 1024, about
    // 1.0098. The single cascade above has no such margin.
    EXPECT_NEAR(m_Projection.Get(0, 0), 2 / (2 * r * (1 + 10.0f / kResolution)), 1e-6f);
    EXPECT_NEAR(m_Projection.Get(1, 1), m_Projection.Get(0, 0), 1e-7f);
    // The depth range still uses the plain radius; only width and height grow.
    EXPECT_NEAR(m_Projection.Get(2, 2), -2 / (2.2f * r), kTolerance);
    EXPECT_FLOAT_EQ(m_Split.splitNearDistance, 1);

    ASSERT_TRUE(Directional(1, 4));
    EXPECT_FLOAT_EQ(m_Split.splitNearDistance, 1 + 20 * 0.1f);
}

TEST_F(ShadowMatricesTest, CascadeStaysOnTheTexelGridAsTheCameraMoves)
{
    ASSERT_TRUE(Directional(0, 1));
    // About 0.061 here. The formula holds because one cascade has no growth; with several, the
    // texel would be larger by the growth factor.
    const float texel = 2 * m_Split.cullingSphere.w / kResolution;
    const Matrix4x4f projection = m_Projection;
    // An ordinary position, one moved on by less than a texel, and one on the negative side, where
    // rounding towards zero would behave differently from rounding to nearest.
    for (float x : { 5.37f, 5.37f + 0.3f * texel, -2.9f })
    {
        SCOPED_TRACE(x);
        m_Source.cullData.cameraToWorld.SetTranslate(Vector3f(x, 0.77f, 0));
        ASSERT_TRUE(Directional(0, 1));
        for (int axis = 0; axis < 2; ++axis)
        {
            // The x and y offsets of the view must be whole numbers of texels. If they were not,
            // shadow edges would shimmer while the camera moves.
            const double cells = m_View.Get(axis, 3) / texel;
            EXPECT_NEAR(cells, std::round(cells), 2e-3);
        }
        // The culling sphere follows the camera exactly and is not snapped. The projection must
        // not change at all, or the texel size, and with it the grid, would drift.
        EXPECT_NEAR(m_Split.cullingSphere.x, x, kTolerance);
        EXPECT_TRUE(ApproxEqual(m_Projection, projection, 1e-6f));
    }
}

TEST_F(ShadowMatricesTest, NoCastersInViewGivesTheFallbackBox)
{
    // Empties the bounds of the record the directional light uses. The stale plane count of 3 is
    // there to prove that the call resets it.
    m_Shadowed[1].casterBounds = MinMaxAABB();
    m_SplitPlanes[kDirectional].planeCount[0] = 3;
    EXPECT_FALSE(Directional(0, 1));
    EXPECT_TRUE(m_View.IsIdentity(0));
    // This failure differs from a refused light: the view is the identity but the projection is a
    // small valid box, and the near distance is overwritten with the box's 0.1. ExpectDefaults
    // would therefore fail here.
    Matrix4x4f fallback;
    fallback.SetOrtho(-1, 1, -1, 1, 0.1f, 10);
    EXPECT_TRUE(ApproxEqual(m_Projection, fallback, 0));
    EXPECT_FLOAT_EQ(m_Split.splitNearDistance, 0.1f);
    EXPECT_EQ(m_Split.cullingSphere.w, -std::numeric_limits<float>::infinity());
    // The split's stored planes are cleared too.
    EXPECT_EQ(m_SplitPlanes[kDirectional].planeCount[0], 0);
}

TEST_F(ShadowMatricesTest, NonFiniteRatiosOrCullingValuesFitNoCascade)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float max = std::numeric_limits<float>::max();
    struct Case
    {
        const char* what;
        int32_t split, count;
        // A case that writes {} gets three zeros, not these defaults. That does not matter to
        // those cases, since a single cascade spans the whole range whatever the ratios are.
        float ratios[3] = { 0.1f, 0.3f, 0.6f };
        float shadowDistance = 21, nearPlaneOffset = 0;
        uint8_t conservativeSphere = 1;
        // The offset has two sources, the culling data and the argument of the call. They are
        // tested apart, because a bad value in either has to be caught.
        float callNearPlaneOffset = 0;
    };
    const Case cases[] = {
        { "NaN far ratio of split 0", 0, 4, { nan, 0.3f, 0.6f } },
        { "NaN near ratio of split 2", 2, 4, { 0.1f, nan, 0.6f } },
        { "NaN 2-split ratio, slice sphere", 1, 2, { nan, 0, 0 }, 21, 0, 0 },
        { "NaN shadow distance", 0, 1, {}, nan },
        { "infinite shadow distance", 0, 1, {}, inf },
        { "NaN near-plane offset", 0, 1, {}, 21, nan },
        { "NaN near-plane offset of the call", 0, 1, {}, 21, 0, 1, nan },
        { "infinite near-plane offset of the call", 0, 1, {}, 21, 0, 1, inf },
        // Finite, but the near clip pulled back by ten times it is minus infinity.
        { "largest near-plane offset of the call", 0, 1, {}, 21, 0, 1, max },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Every field a case can vary is written again on each pass, so a NaN from one case cannot
        // make the next one fail for the wrong reason.
        std::copy(c.ratios, c.ratios + 3, m_Ratios);
        m_Source.cullData.shadowDistance = c.shadowDistance;
        m_Source.cullData.nearPlaneOffset = c.nearPlaneOffset;
        m_Source.conservativeSphere = c.conservativeSphere;
        // Planes left from an earlier success must not stay attached to a split that no longer
        // fits.
        m_SplitPlanes[kDirectional].planeCount[c.split] = 3;
        EXPECT_FALSE(Directional(c.split, c.count, kDirectional, c.callNearPlaneOffset));
        ExpectDefaults(m_View, m_Projection, m_Split);
        EXPECT_EQ(m_SplitPlanes[kDirectional].planeCount[c.split], 0);
    }
}

TEST_F(ShadowMatricesTest, SplitPlanesComeFromTheSlicedCameraPlanesAndAreStoredPerLight)
{
    GetShadowMatrixHooks().computeSplitCullingPlanes = [](const Plane planes[6], float nearRatio, float farRatio, bool orthographic,
                                                          const Vector3f& forward, Plane* out, int32_t& count, int32_t) {
        out[0] = planes[4];
        out[1] = planes[5];
        out[2] = Vector4f(nearRatio, farRatio, orthographic ? 1.0f : 0.0f, forward.z);
        count = 3;
    };
    m_Source.cullData.farPlaneOffset = 0.5f;
    ASSERT_TRUE(Directional(1, 4));
    // Slice 0.1 to 0.3: corners (+-3, +-3, -3) and (+-7, +-7, -7), sphere about (0, 0, -5).
    const float splitNear = 3, splitFar = std::sqrt(102.0f) + 5;
    ASSERT_EQ(m_Split.cullingPlaneCount, 3);
    // The near plane moves by the distance from the camera's near plane to the slice, 3 - 1, so w
    // goes from 4 to 6.
    EXPECT_FLOAT_EQ(m_Split.cullingPlanes[0].w, 4 + splitNear - 1);
    // The far end is the far side of the sphere, 5 + sqrt(102) or about 15.1, and not the end of
    // the slice at 7. The far plane offset of 0.5 comes on top.
    EXPECT_NEAR(m_Split.cullingPlanes[1].w, splitFar + 0.5f, kTolerance);
    // The ratios are taken against the projection's own near 1 and far 21, giving 3 and about
    // 0.72.
    EXPECT_FLOAT_EQ(m_Split.cullingPlanes[2].x, splitNear / 1);
    EXPECT_NEAR(m_Split.cullingPlanes[2].y, splitFar / 21, kTolerance);
    EXPECT_EQ(m_Split.cullingPlanes[2].z, 0);
    EXPECT_EQ(m_Split.cullingPlanes[2].w, 1);
    // Planes are kept by light and by split. Computing split 1 must fill its own entry and leave
    // split 0 at zero.
    const ShadowSplitPlanes& stored = m_SplitPlanes[kDirectional];
    ASSERT_EQ(stored.planeCount[1], 3);
    EXPECT_EQ(stored.planes[1][0].w, m_Split.cullingPlanes[0].w);
    EXPECT_EQ(stored.planeCount[0], 0);
}

// A camera a scene sets up with near = far, no field of view or a 0 x 0
// viewport (aspect 0 / 0, or 1 / 0) has no slice to fit: no cascade, rather
// than NaN or infinite matrices and a NaN culling sphere.
TEST_F(ShadowMatricesTest, DegenerateCamerasFitNoCascade)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        float fieldOfView, aspect, near, far;
    };
    const Case cases[] = {
        { "near = far", 90, 1, 1, 1 },
        { "zero field of view", 0, 1, 1, 21 },
        { "0 x 0 viewport", 90, nan, 1, 21 },
        { "zero-height viewport", 90, inf, 1, 21 },
    };
    // The two sphere modes are both run, since a bad camera must be refused whichever way the
    // sphere is fitted.
    for (const Case& c : cases)
        for (const uint8_t conservative : { 0, 1 })
        {
            SCOPED_TRACE(testing::Message() << c.what << (conservative ? ", conservative sphere" : ", slice sphere"));
            ShadowMatrixCullData& data = m_Source.cullData;
            data.shadowProjection.SetPerspective(c.fieldOfView, c.aspect, c.near, c.far);
            // The inverse has to describe the same camera as the projection. These projections are
            // degenerate, so whatever the inversion leaves behind must not get through to the
            // matrices.
            InvertMatrixGeneral(data.shadowProjection, data.clipToWorld);
            data.cameraNear = data.projectionNear = c.near;
            data.projectionFar = data.shadowDistance = c.far;
            m_Source.conservativeSphere = conservative;
            m_SplitPlanes[kDirectional].planeCount[0] = 3;
            EXPECT_FALSE(Directional(0, 1));
            ExpectDefaults(m_View, m_Projection, m_Split);
            EXPECT_EQ(m_SplitPlanes[kDirectional].planeCount[0], 0);
        }
}
