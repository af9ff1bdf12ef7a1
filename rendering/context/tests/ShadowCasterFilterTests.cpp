// Shadow-caster filters of one light: the caster test's cases, casters in a
// point light's sphere against brute force, and casters in a light's planes
// where the renderer's oriented box decides.

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "core/math/AABB.h"
#include "core/math/Matrix4x4f.h"
#include "core/utilities/tests/LogCapture.h"
#include "rendering/camera/ProjectionHelpers.h"
#include "rendering/context/ShadowCasterFilters.h"
#include "rendering/context/tests/CullingNodeFixture.h"

namespace
{
    constexpr uint32_t kCastsShadows = 1u << 30;

    class ShadowCasterFilters : public CullingNodeFixture
    {
    protected:
        ShadowCullingData shadow;
        float layerShadowDistances[32] = {};
        ShadowCasterTestData light;

        void SetUp() override
        {
            CullingNodeFixture::SetUp();
            shadow.cameraPosition = Vector3f(0, 0, 0);
            shadow.shadowDistancePlane = Plane(0, 0, -1, 0);
            shadow.farPlaneDistanceOffset = 5;
            light.shadow = &shadow;
            light.layerShadowCullDistances = layerShadowDistances;
            light.layerMask = 0xFFFFFFFFu;
            // An axis-aligned box light volume: |x|, |y|, |z| <= 10.
            const Plane walls[6] = { Plane(1, 0, 0, 10), Plane(-1, 0, 0, 10), Plane(0, 1, 0, 10),
                                     Plane(0, -1, 0, 10), Plane(0, 0, 1, 10), Plane(0, 0, -1, 10) };
            std::copy(walls, walls + 6, light.planes);
        }
    };

    TEST_F(ShadowCasterFilters, CasterTest)
    {
        layerShadowDistances[1] = 20; // planar: keeps z <= 25 (distance plus offset)
        // A script's NaN or negative distance limits nothing, as 0 does.
        layerShadowDistances[3] = std::nanf("");
        layerShadowDistances[4] = -20;
        const AABB near(Vector3f(0, 0, 10), Vector3f(1, 1, 1));
        const AABB far(Vector3f(0, 0, 27), Vector3f(1, 1, 1));
        struct Case { const char* name; AABB box; int32_t layer; uint32_t flags; uint16_t baked, realtime; uint8_t exclude, spherical; bool passes; };
        const Case cases[] = {
            { "casts no shadows", near, 0, 0, 0xFFFF, 0xFFFF, 0, 0, false },
            { "caster", near, 0, kCastsShadows, 0xFFFF, 0xFFFF, 0, 0, true },
            { "baked lightmap, excluded", near, 0, kCastsShadows, 3, 0xFFFF, 1, 0, false },
            { "realtime lightmap, excluded", near, 0, kCastsShadows, 0xFFFF, 0, 1, 0, false },
            { "lightmapped, not excluded", near, 0, kCastsShadows, 3, 3, 0, 0, true },
            { "layer outside the light's mask", near, 2, kCastsShadows, 0xFFFF, 0xFFFF, 0, 0, false },
            { "planar layer distance: within", near, 1, kCastsShadows, 0xFFFF, 0xFFFF, 0, 0, true },
            { "planar layer distance: beyond", far, 1, kCastsShadows, 0xFFFF, 0xFFFF, 0, 0, false },
            { "spherical layer distance: beyond", AABB(Vector3f(0, 20.5f, 0), Vector3f(1, 1, 1)), 1, kCastsShadows, 0xFFFF, 0xFFFF, 0, 1, false },
            { "spherical layer distance: exactly at it", AABB(Vector3f(0, 20, 0), Vector3f(1, 1, 1)), 1, kCastsShadows, 0xFFFF, 0xFFFF, 0, 1, true },
            { "layer distance 0: no limit", AABB(Vector3f(0, 0, 1000), Vector3f(1, 1, 1)), 0, kCastsShadows, 0xFFFF, 0xFFFF, 0, 0, true },
            { "NaN planar layer distance: no limit", AABB(Vector3f(0, 0, 1000), Vector3f(1, 1, 1)), 3, kCastsShadows, 0xFFFF, 0xFFFF, 0, 0, true },
            { "NaN spherical layer distance: no limit", AABB(Vector3f(0, 0, 1000), Vector3f(1, 1, 1)), 3, kCastsShadows, 0xFFFF, 0xFFFF, 0, 1, true },
            { "negative planar layer distance: no limit", near, 4, kCastsShadows, 0xFFFF, 0xFFFF, 0, 0, true },
            { "negative spherical layer distance: no limit", AABB(Vector3f(0, 0, 1000), Vector3f(1, 1, 1)), 4, kCastsShadows, 0xFFFF, 0xFFFF, 0, 1, true },
        };
        light.layerMask = ~(1u << 2);
        for (const Case& c : cases)
        {
            const int32_t i = AddNode(c.box, c.layer, c.flags);
            renderers.back().bakedLightmap = c.baked;
            renderers.back().realtimeLightmap = c.realtime;
            light.excludeLightmapped = c.exclude;
            shadow.sphericalShadowCulling = c.spherical;
            EXPECT_EQ(ShadowCasterNodeVisible(light, nodes[i], bounds[i]), c.passes) << c.name;
        }
    }

    // A light without per-layer distances carries no block at all: no layer is limited.
    TEST_F(ShadowCasterFilters, LightWithoutLayerDistancesLimitsNoLayer)
    {
        light.layerShadowCullDistances = nullptr;
        light.shadow = nullptr;
        const int32_t farCaster = AddNode(AABB(Vector3f(0, 0, 1000), Vector3f(1, 1, 1)), 1, kCastsShadows);
        const int32_t nonCaster = AddNode(AABB(Vector3f(0, 0, 5), Vector3f(1, 1, 1)), 1, 0);
        EXPECT_TRUE(ShadowCasterNodeVisible(light, nodes[farCaster], bounds[farCaster]));
        EXPECT_FALSE(ShadowCasterNodeVisible(light, nodes[nonCaster], bounds[nonCaster]));
    }

    // A renderer destroyed by a callback of an earlier cull, while the scene was
    // locked, leaves its node marked until the scene's pending changes run: it
    // casts no shadow, and its renderer, which may be freed, is never asked anything.
    TEST_F(ShadowCasterFilters, ANodeWhoseRendererLeftUnderTheLockIsNoCaster)
    {
        constexpr uint32_t kRemovalPending = 1u << 29;
        light.excludeLightmapped = 1;
        light.sphere = BoundingSphere{ Vector3f(0, 0, 0), 50 };
        const AABB box(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
        AddNode(box, 0, kCastsShadows);
        const int32_t removed = AddNode(box, 0, kCastsShadows | kRemovalPending);
        AddNode(box, 0, kCastsShadows);
        static int s_RendererQueries;
        s_RendererQueries = 0;
        NodeRendererHooks& hooks = GetNodeRendererHooks();
        hooks.getLightmapIndices = [](const SceneRenderer&, uint16_t& baked, uint16_t& realtime) {
            ++s_RendererQueries;
            baked = realtime = 0xFFFF;
        };
        hooks.getLocalBounds = [](const SceneRenderer&, Matrix4x4f&, AABB&) {
            ++s_RendererQueries;
            return false;
        };

        EXPECT_FALSE(ShadowCasterNodeVisible(light, nodes[size_t(removed)], bounds[size_t(removed)]));
        EXPECT_EQ(s_RendererQueries, 0);
        using Filter = void (*)(IndexList&, const SceneNode*, const AABB*, const ShadowCasterTestData&);
        const std::pair<const char*, Filter> filters[] = {
            { "any light", FilterCastersForLight },
            { "point light", FilterCastersInLightSphere },
            { "light planes", FilterCastersInLightPlanes },
        };
        for (const auto& [name, filter] : filters)
        {
            s_RendererQueries = 0;
            filter(AllNodes(), nodes.data(), bounds.data(), light);
            EXPECT_EQ(Listed(), (std::vector<int32_t>{ 0, 2 })) << name;
            // The two live casters are asked for lightmaps, and in the planes for their boxes too.
            EXPECT_EQ(s_RendererQueries, filter == FilterCastersInLightPlanes ? 4 : 2) << name;
        }
    }

    TEST_F(ShadowCasterFilters, CastersInASphereMatchBruteForce)
    {
        GeometryRandom random(71);
        AddRandomNodes(random, 800);
        for (int trial = 0; trial < 20; ++trial)
        {
            light.sphere = BoundingSphere{ random.Point(20), random.Range(1, 20) };
            FilterCastersInLightSphere(AllNodes(), nodes.data(), bounds.data(), light);
            std::vector<int32_t> expected;
            for (size_t i = 0; i < nodes.size(); ++i)
            {
                float d2 = 0;
                for (int axis = 0; axis < 3; ++axis)
                {
                    const float gap = std::fmax(std::fabs(light.sphere.center[axis] - bounds[i].m_Center[axis]) - bounds[i].m_Extent[axis], 0.0f);
                    d2 += gap * gap;
                }
                if ((nodes[i].flags >> 30) != 0 && d2 < light.sphere.radius * light.sphere.radius)
                    expected.push_back(static_cast<int32_t>(i));
            }
            EXPECT_EQ(Listed(), expected);
        }
        // An empty list stays empty.
        FilterCastersInLightSphere(EmptyList(), nodes.data(), bounds.data(), light);
        EXPECT_EQ(list.size, 0);
    }

    TEST_F(ShadowCasterFilters, OrientedBoxDecidesInsideTheLightPlanes)
    {
        // A diagonal wall keeps x + y <= 20. A long thin rod turned 45 degrees about
        // z runs along it at x + y = 28: its world box reaches across the wall, the
        // rod itself stays outside.
        light.planes[5] = Plane(-0.70710678f, -0.70710678f, 0, 14.1421356f);
        Matrix4x4f turned;
        turned.SetTRS(Vector3f(14, 14, 0), Quaternionf(0, 0, std::sin(0.3926991f), std::cos(0.3926991f)) /* 45 degrees */, Vector3f(1, 1, 1));
        const AABB local(Vector3f(0, 0, 0), Vector3f(0.1f, 6, 0.1f));
        // World box of the turned rod: half size |r00| 0.1 + |r01| 6, ...
        const Vector3f a0 = turned.GetAxis(0), a1 = turned.GetAxis(1);
        const Vector3f worldExtent(std::fabs(a0.x) * 0.1f + std::fabs(a1.x) * 6, std::fabs(a0.y) * 0.1f + std::fabs(a1.y) * 6, 0.1f);
        AddNode(AABB(Vector3f(14, 14, 0), worldExtent), 0, kCastsShadows);
        renderers.back().localToWorld = turned;
        renderers.back().localBounds = local;
        AddNode(AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), 0, kCastsShadows); // plainly inside
        AddNode(AABB(Vector3f(30, 0, 0), Vector3f(1, 1, 1)), 0, kCastsShadows); // plainly outside

        FilterCastersInLightPlanes(AllNodes(), nodes.data(), bounds.data(), light);
        EXPECT_EQ(Listed(), (std::vector<int32_t>{ 1 }));

        // Without the renderer hook only the world box is tested, and that is said once.
        GetNodeRendererHooks().getLocalBounds = nullptr;
        LogCapture log;
        FilterCastersInLightPlanes(AllNodes(), nodes.data(), bounds.data(), light);
        EXPECT_EQ(Listed(), (std::vector<int32_t>{ 0, 1 }));
        FilterCastersInLightPlanes(AllNodes(), nodes.data(), bounds.data(), light);
        EXPECT_EQ(log.entries().size(), 1u);
        EXPECT_TRUE(log.Contains("local bounds"));
    }

    // A spot light of infinite range gets NaN near and far planes from its
    // projection; every test reads a NaN plane as no limit, so the cone's four
    // sides alone decide, for the world box and the oriented box alike.
    TEST_F(ShadowCasterFilters, AnInfiniteSpotsNaNPlanesLimitNothing)
    {
        Matrix4x4f cone;
        cone.SetPerspectiveCotan(1, 0.0001f, INFINITY); // a 90-degree cone down +z from the origin
        Matrix4x4f flip;
        flip.SetScale(Vector3f(1, 1, -1));
        cone.MultiplyInPlace(flip);
        ExtractProjectionPlanes(cone, light.planes);
        ASSERT_TRUE(std::isnan(light.planes[4].w) && std::isnan(light.planes[5].w)) << "the case this test is about";
        struct Case { const char* name; Vector3f center; bool kept; };
        const Case cases[] = {
            { "near the apex", Vector3f(0, 0, 0.5f), true },
            { "far down the axis", Vector3f(0, 0, 1e30f), true },
            { "behind the apex", Vector3f(0, 0, -5), false },
            { "beside the cone", Vector3f(20, 0, 5), false },
        };
        for (const Case& c : cases)
            AddNode(AABB(c.center, Vector3f(0.25f, 0.25f, 0.25f)), 0, kCastsShadows);
        for (const bool orientedBoxes : { true, false })
        {
            if (!orientedBoxes)
                GetNodeRendererHooks().getLocalBounds = nullptr;
            FilterCastersInLightPlanes(AllNodes(), nodes.data(), bounds.data(), light);
            std::vector<int32_t> expected;
            for (size_t i = 0; i < std::size(cases); ++i)
                if (cases[i].kept)
                    expected.push_back(int32_t(i));
            EXPECT_EQ(Listed(), expected) << (orientedBoxes ? "oriented boxes" : "world boxes");
        }
    }

    TEST_F(ShadowCasterFilters, CastersForLightKeepOrder)
    {
        for (int i = 0; i < 8; ++i)
            AddNode(AABB(Vector3f(float(i), 0, 0), Vector3f(1, 1, 1)), i, i % 3 == 0 ? 0u : kCastsShadows);
        light.layerMask = ~(1u << 4);
        FilterCastersForLight(AllNodes(), nodes.data(), bounds.data(), light);
        EXPECT_EQ(Listed(), (std::vector<int32_t>{ 1, 2, 5, 7 }));
    }
}
