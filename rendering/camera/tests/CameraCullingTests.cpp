/*
 * Exercises camera culling from the maths up to whole culls. The early tests feed hand-built
 * camera inputs to the plane, layer distance, scene mask, rendering path and validity functions
 * and compare the answers with worked values. The fixture tests put box renderers into the global
 * scene registry, run a cull through CullCamera or a scene Camera, and read the results and
 * visibility counts. Callbacks and jobs that take no captures reach their test through file-level
 * static pointers, which have to be set before the cull starts. Tests that replace a global hook,
 * manager or scene query put the former one back or clear it at their end, because later tests
 * share the same process state.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "core/math/Quaternionf.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderTags.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/QualitySettings.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/Scene.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/camera/tests/CameraRenderProbe.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "rendering/camera/tests/TestSceneRenderer.h"
#include "rendering/context/CullingGroup.h"
#include "rendering/context/LightCullingTypes.h"
#include "rendering/context/NodeVisibilityFilters.h"
#include "rendering/context/ShadowCasterFilters.h"
#include "rendering/context/tests/JobWorkerCounts.h"
#include "rendering/renderers/LODGroupManager.h"
#include "scripting/playerloop/TimeSinceStartup.h"
#include "core/jobs/JobSystem.h"

namespace
{
    // The quaternion is the normalised axis times the sine of half the angle, with the cosine as
    // w. Dividing by 360 rather than 180 converts to radians and halves in one step: 90 degrees
    // gives about 0.785. Normalising here lets callers pass an axis such as (0.3, 1, 0.2) of any
    // nonzero length.
    Quaternionf AxisAngle(const Vector3f& axis, float degrees)
    {
        const float half = degrees * 3.14159265f / 360.0f;
        const Vector3f a = Normalize(axis) * std::sin(half);
        return Quaternionf(a.x, a.y, a.z, std::cos(half));
    }

    // Treats the point as having w = 1 and returns the product without the perspective divide, so
    // a caller can still tell a point in front (w > 0) from one behind, which the divide would
    // hide.
    Vector4f Transform4(const Matrix4x4f& m, const Vector3f& p)
    {
        Vector4f out;
        for (int r = 0; r < 4; ++r)
            out[r] = m.Get(r, 0) * p.x + m.Get(r, 1) * p.y + m.Get(r, 2) * p.z + m.Get(r, 3);
        return out;
    }

    // A camera placed like a scene camera: it looks along its transform's +z,
    // its view space looks along -z.
    CameraCullingInput MakeCamera(const Vector3f& position, const Quaternionf& rotation, bool orthographic)
    {
        // The clip distances, field of view and orthographic size are repeated by the tests as
        // literal numbers, such as a far plane at 40 and a near plane at 0.5. Changing one here
        // shifts the expected values in many of them.
        CameraCullingInput camera;
        camera.position = position;
        camera.orthographic = orthographic;
        camera.nearClipPlane = 0.5f;
        camera.farClipPlane = 40.0f;
        camera.fieldOfView = 50.0f;
        camera.orthographicSize = 6.0f;
        Matrix4x4f transform;
        transform.SetTRS(position, rotation, Vector3f(1, 1, 1));
        Matrix4x4f worldToCamera;
        InvertMatrixGeneral(transform, worldToCamera);
        // Negating the z row after the inverse transform turns the transform's +z forward into the
        // view space's -z. MultiplyInPlace puts its receiver on the left, so the flip is applied
        // last; the other order would mirror world z instead.
        Matrix4x4f flip;
        flip.SetIdentity();
        flip.Get(2, 2) = -1;
        flip.MultiplyInPlace(worldToCamera);
        worldToCamera = flip;
        // Inverted again after the flip, so that cameraToWorld is the exact inverse of the view
        // matrix used in the culling matrix and not simply the transform.
        InvertMatrixGeneral(worldToCamera, camera.cameraToWorld);
        // Both projections share a 4:3 shape. The orthographic half height is the size 6 and the
        // half width is 6 x 4 / 3 = 8.
        if (orthographic)
            camera.projection.SetOrtho(-8, 8, -6, 6, camera.nearClipPlane, camera.farClipPlane);
        else
            camera.projection.SetPerspective(camera.fieldOfView, 4.0f / 3.0f, camera.nearClipPlane, camera.farClipPlane);
        // The culling matrix takes world space straight to clip space: the view matrix acts first
        // and the projection second, so the projection is the left factor.
        camera.cullingMatrix = camera.projection;
        camera.cullingMatrix.MultiplyInPlace(worldToCamera);
        return camera;
    }

    // The planes face inwards: a point is outside as soon as its signed distance to one of them is
    // negative. A point exactly on a plane counts as inside.
    bool InsidePlanes(const Vector4f planes[6], const Vector3f& p)
    {
        for (int i = 0; i < 6; ++i)
        {
            if (planes[i].x * p.x + planes[i].y * p.y + planes[i].z * p.z + planes[i].w < 0)
                return false;
        }
        return true;
    }
}

// Compares two independent answers for a grid of world points: the six extracted planes, and the
// definition of the clip volume, |x|, |y| and |z| at most w. Each axis takes 37 values, so a case
// looks at 37 x 37 x 37 = 50653 points.
TEST(CameraCulling, PlanesAgreeWithABruteForceClipTest)
{
    struct Case
    {
        const char* name;
        Vector3f position;
        Quaternionf rotation;
        bool orthographic;
    };
    const Case cases[] = {
        { "perspective at the origin", Vector3f(0, 0, 0), Quaternionf::Identity(), false },
        { "perspective moved and turned", Vector3f(3, -2, 5), AxisAngle(Vector3f(0.3f, 1, 0.2f), 70), false },
        { "orthographic turned", Vector3f(-4, 1, 2), AxisAngle(Vector3f(1, 0, 0), -35), true },
    };
    for (const Case& c : cases)
    {
        const CameraCullingInput camera = MakeCamera(c.position, c.rotation, c.orthographic);
        SceneCullingParameters parameters;
        CalculateCullingParameters(camera, parameters);
        int32_t inside = 0;
        int32_t compared = 0;
        for (float x = -45; x <= 45; x += 2.5f)
            for (float y = -45; y <= 45; y += 2.5f)
                for (float z = -45; z <= 45; z += 2.5f)
                {
                    // The uneven offsets keep the grid off round coordinates, where many points
                    // would fall right on a plane or an axis.
                    const Vector3f p(x + 0.37f, y + 0.21f, z + 0.13f);
                    const Vector4f clip = Transform4(camera.cullingMatrix, p);
                    // Rounding may put a point very close to a plane on either side, so such
                    // points are skipped. The band grows with w because the rounding error does:
                    // at w = 10 it is 0.011 wide on each side.
                    const float margin = 1e-3f * std::fabs(clip.w) + 1e-3f;
                    // In a perspective projection w is the distance ahead, so this turns away the
                    // mirrored volume behind the camera. In the orthographic case w is 1 and the
                    // test passes throughout.
                    bool inClip = clip.w > 0;
                    bool nearBoundary = false;
                    for (int axis = 0; axis < 3; ++axis)
                    {
                        inClip = inClip && std::fabs(clip[axis]) <= clip.w;
                        nearBoundary = nearBoundary || std::fabs(std::fabs(clip[axis]) - std::fabs(clip.w)) < margin;
                    }
                    if (nearBoundary)
                        continue;
                    ++compared;
                    inside += inClip ? 1 : 0;
                    EXPECT_EQ(InsidePlanes(parameters.planes, p), inClip) << c.name << " at " << p.x << ", " << p.y << ", " << p.z;
                }
        // Without these counts a camera that saw nothing, or a margin that swallowed the whole
        // grid, would let the comparison pass with little compared.
        EXPECT_GT(inside, 20) << c.name;
        EXPECT_GT(compared - inside, 20) << c.name;
    }
}

TEST(CameraCulling, TheViewDirectionIsWhereTheCameraLooks)
{
    // The half turn about x also turns the camera upside down, so a direction taken from the wrong
    // matrix row or with a wrong sign does not slip through on the gentler rotations.
    const Quaternionf rotations[] = { Quaternionf::Identity(), AxisAngle(Vector3f(0, 1, 0), 90), AxisAngle(Vector3f(0.3f, 1, 0.2f), 70),
                                      AxisAngle(Vector3f(1, 0, 0), 180) };
    for (bool orthographic : { false, true })
        for (const Quaternionf& rotation : rotations)
        {
            const CameraCullingInput camera = MakeCamera(Vector3f(3, -2, 5), rotation, orthographic);
            SceneCullingParameters parameters;
            CalculateCullingParameters(camera, parameters);
            const Vector3f looks = RotateVectorByQuat(rotation, Vector3f(0, 0, 1));
            EXPECT_NEAR(Magnitude(parameters.viewDirection - looks), 0.0f, 1e-5f) << orthographic;
            // A point 10 ahead lies between the near plane at 0.5 and the far plane at 40. A
            // reversed direction would put it behind the near plane, so this ties the direction to
            // the planes as well as to the rotation.
            EXPECT_TRUE(InsidePlanes(parameters.planes, camera.position + parameters.viewDirection * 10.0f)) << orthographic;
        }
}

// Covers two ways of getting the near and far planes: taken from the matrix when the matrices were
// set explicitly, or rebuilt from the camera's position and forward axis when they are implicit.
// The return value is the base to which layer distances are later added.
TEST(CameraCulling, ExplicitCullingMatricesKeepTheirOwnNearAndFarPlanes)
{
    CameraCullingInput camera = MakeCamera(Vector3f(0, 0, 0), Quaternionf::Identity(), false);
    camera.implicitCullingMatrix = false;
    Vector4f planes[6];
    // The camera looks along +z from the origin, so the inward far plane is -z + 40. With a
    // requested far distance of 10, the base is 40 - 10 = 30.
    const float farBase = CalculateFarPlaneWorldSpace(camera, camera.cullingMatrix, true, 10.0f, planes);
    // The matrix's far plane sits 40 ahead; the base is its constant less the given far distance.
    EXPECT_NEAR(planes[5].w, 40.0f, 1e-3f);
    EXPECT_NEAR(farBase, 30.0f, 1e-3f);

    // An explicit view matrix alone is enough to keep the matrix's planes, even though the culling
    // matrix is now marked implicit: the result is again 30, not the 0 that the camera's position
    // would give.
    camera.implicitCullingMatrix = true;
    camera.implicitWorldToCameraMatrix = false;
    EXPECT_NEAR(CalculateFarPlaneWorldSpace(camera, camera.cullingMatrix, false, 10.0f, planes), 30.0f, 1e-3f);
    // Rebuilt along the camera's forward axis: the far plane at the given distance.
    const CameraCullingInput moved = MakeCamera(Vector3f(0, 0, 7), Quaternionf::Identity(), false);
    // The base is now the camera's position along its forward axis, 7. The far distance passed in
    // replaces the camera's own 40.
    EXPECT_NEAR(CalculateFarPlaneWorldSpace(moved, moved.cullingMatrix, true, 10.0f, planes), 7.0f, 1e-4f);
    // Points 0.1 inside each plane pin down both position and facing. The far plane is at 7 + 10 =
    // 17, so z = 16.9 is 0.1 inside; the near plane is at 7 + 0.5 = 7.5, so z = 7.6 is 0.1 inside.
    // Index 4 is near and 5 is far.
    EXPECT_NEAR(planes[5].z * 16.9f + planes[5].w, 0.1f, 1e-4f);
    EXPECT_NEAR(planes[4].z * 7.6f + planes[4].w, 0.1f, 1e-4f);
}

TEST(CameraCulling, LayerDistances)
{
    CameraCullingInput camera = MakeCamera(Vector3f(0, 0, 2), Quaternionf::Identity(), false);
    // Layer 3 gets a limit; the other layers keep the distance they were constructed with, which
    // stands for no limit of their own.
    camera.layerCullDistances[3] = 15.0f;
    SceneCullingParameters planar;
    CalculateCullingParameters(camera, planar);
    // The far base is the camera's distance along its forward axis (2).
    EXPECT_EQ(planar.layerCullKind, 1);
    // Planar distances are measured along the forward axis from the world origin, so the base 2 is
    // added, and a layer without a limit falls back to the far plane at 40.
    EXPECT_NEAR(planar.layerFarCullDistances[0], 2.0f + 40.0f, 1e-4f);
    EXPECT_NEAR(planar.layerFarCullDistances[3], 2.0f + 15.0f, 1e-4f);

    camera.layerCullSpherical = true;
    SceneCullingParameters spherical;
    CalculateCullingParameters(camera, spherical);
    EXPECT_EQ(spherical.layerCullKind, 2);
    // Spherical distances are measured from the camera itself, so nothing is added: layer 3 keeps
    // its plain 15. A layer without a limit stays 0 here instead of taking the far distance.
    EXPECT_EQ(spherical.layerFarCullDistances[0], 0.0f);
    EXPECT_EQ(spherical.layerFarCullDistances[3], 15.0f);
}

// Pins the order of choice: a nonzero override wins, then the mask of the camera's scene when the
// pointer is not null, then a default that depends on the camera type. Types 1 and 4 share a
// default and type 2 has its own.
TEST(CameraCulling, SceneCullingMasks)
{
    const uint64_t sceneMask = 0x10;
    struct Case
    {
        uint64_t overrideMask;
        const uint64_t* scene;
        int32_t cameraType;
        uint64_t expected;
    };
    const Case cases[] = {
        { 0, nullptr, 2, 0x6000000000000000ull }, { 0, nullptr, 1, 0x8000000000000000ull },
        { 0, nullptr, 4, 0x8000000000000000ull }, { 0, &sceneMask, 2, 0x10 }, { 0x5, &sceneMask, 2, 0x5 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetSceneCullingMask(c.overrideMask, c.scene, c.cameraType), c.expected) << c.cameraType;
}

TEST(CameraCulling, ActualRenderingPaths)
{
    Matrix4x4f perspective;
    perspective.SetPerspective(60, 1, 0.3f, 100);
    Matrix4x4f oblique = perspective;
    // A plain perspective matrix has zero at this element. Setting it gives a projection that
    // differs from the first only by being oblique.
    oblique.m_Data[2] = 0.25f;
    struct Case
    {
        int32_t path, tierPath;
        bool deferred2, deferred3, orthographic;
        const Matrix4x4f* projection;
        int32_t expected;
    };
    // A path of -1 takes the tier's path; other values are a direct request. Path 3 stands only
    // with both deferred flags, a perspective camera and a projection that is not oblique: taking
    // away any one of these gives 1. Path 2 without its own flag also gives 1, even with the other
    // flag set. A direct 1 stays 1 under a tier path of 3.
    const Case cases[] = {
        { 3, 1, true, true, false, &perspective, 3 },  { 3, 1, true, false, false, &perspective, 1 },
        { 2, 1, false, true, false, &perspective, 1 }, { 3, 1, true, true, true, &perspective, 1 },
        { 3, 1, true, true, false, &oblique, 1 },      { -1, 3, true, true, false, &perspective, 3 },
        { -1, 0, false, false, false, &perspective, 0 }, { 1, 3, false, false, true, &oblique, 1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetActualRenderingPath(c.path, c.tierPath, c.deferred2, c.deferred3, c.orthographic, *c.projection), c.expected)
            << c.path << " " << c.tierPath;
}

TEST(CameraCulling, ValidityToRender)
{
    // These are constexpr so that the lambdas below can read them without a capture. A lambda with
    // a capture does not convert to the plain function pointer in Case.
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        void (*change)(CameraCullingInput&);
        bool expected;
    };
    // Several rows sit on either side of the float limit, about 3.4e38. A lens shift of -2e38
    // doubles to -4e38. Clip planes 1e18 and 1e20 give 2 x near x far = 2e38, which fits; 1e19 and
    // 2e19 give 4e38, which does not, though the undoubled product would. An orthographic size of
    // 2e38 has a finite half box but a height of 4e38. A range of 3e38 - (-3e38) and a sum of 1e38
    // + 3e38 overflow likewise.
    const Case cases[] = {
        { "default", [](CameraCullingInput&) {}, true },
        { "empty viewport", [](CameraCullingInput& c) { c.viewport.width = 0; }, false },
        { "viewport right of the target", [](CameraCullingInput& c) { c.viewport.x = 1.0f; }, false },
        { "viewport partly outside", [](CameraCullingInput& c) { c.viewport.x = -0.5f; }, true },
        { "far at near", [](CameraCullingInput& c) { c.farClipPlane = c.nearClipPlane; }, false },
        { "zero near", [](CameraCullingInput& c) { c.nearClipPlane = 0; }, false },
        { "zero field of view", [](CameraCullingInput& c) { c.fieldOfView = 0; }, false },
        { "orthographic zero near", [](CameraCullingInput& c) { c.orthographic = true; c.nearClipPlane = -1; }, true },
        { "orthographic zero size", [](CameraCullingInput& c) { c.orthographic = true; c.orthographicSize = 0; }, false },
        // Values a script may store; each would build a projection of NaN.
        { "infinite far", [](CameraCullingInput& c) { c.farClipPlane = kInfinity; }, false },
        { "NaN far", [](CameraCullingInput& c) { c.farClipPlane = kNaN; }, false },
        { "orthographic infinite far", [](CameraCullingInput& c) { c.orthographic = true; c.farClipPlane = kInfinity; }, false },
        { "orthographic minus infinite near", [](CameraCullingInput& c) { c.orthographic = true; c.nearClipPlane = -kInfinity; }, false },
        { "orthographic NaN near", [](CameraCullingInput& c) { c.orthographic = true; c.nearClipPlane = kNaN; }, false },
        { "orthographic infinite size", [](CameraCullingInput& c) { c.orthographic = true; c.orthographicSize = kInfinity; }, false },
        // A viewport edge a script or a stored file may give; each would make the pixel rectangle NaN.
        { "NaN viewport x", [](CameraCullingInput& c) { c.viewport.x = kNaN; }, false },
        { "NaN viewport y", [](CameraCullingInput& c) { c.viewport.y = kNaN; }, false },
        { "NaN viewport width", [](CameraCullingInput& c) { c.viewport.width = kNaN; }, false },
        { "NaN viewport height", [](CameraCullingInput& c) { c.viewport.height = kNaN; }, false },
        { "infinite viewport height", [](CameraCullingInput& c) { c.viewport.height = kInfinity; }, false },
        { "minus infinite viewport y", [](CameraCullingInput& c) { c.viewport.y = -kInfinity; }, false },
        { "minus infinite x, infinite width", [](CameraCullingInput& c) { c.viewport.x = -kInfinity; c.viewport.width = kInfinity; }, false },
        { "huge but finite viewport", [](CameraCullingInput& c) { c.viewport.x = -1e30f; c.viewport.width = 3e30f; }, true },
        // A physical camera's lens shift goes into its projection as it stands.
        { "shifted lens", [](CameraCullingInput& c) { c.lensShift = Vector2f(0.5f, -2.0f); }, true },
        { "NaN lens shift x", [](CameraCullingInput& c) { c.lensShift.x = kNaN; }, false },
        { "NaN lens shift y", [](CameraCullingInput& c) { c.lensShift.y = kNaN; }, false },
        { "infinite lens shift", [](CameraCullingInput& c) { c.lensShift.x = kInfinity; }, false },
        { "lens shift that doubles past the float range", [](CameraCullingInput& c) { c.lensShift.y = -2e38f; }, false },
        // A field of view the perspective projection cannot take.
        { "NaN field of view", [](CameraCullingInput& c) { c.fieldOfView = kNaN; }, false },
        { "infinite field of view", [](CameraCullingInput& c) { c.fieldOfView = kInfinity; }, false },
        { "minus infinite field of view", [](CameraCullingInput& c) { c.fieldOfView = -kInfinity; }, false },
        { "orthographic ignores an infinite field of view", [](CameraCullingInput& c) { c.orthographic = true; c.fieldOfView = kInfinity; }, true },
        // The aspect divides the perspective's width and scales the orthographic box.
        { "wide aspect", [](CameraCullingInput& c) { c.aspect = 1e6f; }, true },
        { "narrow aspect", [](CameraCullingInput& c) { c.aspect = -1e-6f; }, true },
        { "NaN aspect", [](CameraCullingInput& c) { c.aspect = kNaN; }, false },
        { "infinite aspect", [](CameraCullingInput& c) { c.aspect = kInfinity; }, false },
        { "denormal aspect", [](CameraCullingInput& c) { c.aspect = 1e-40f; }, false },
        { "orthographic denormal aspect", [](CameraCullingInput& c) { c.orthographic = true; c.aspect = 1e-40f; }, false },
        { "orthographic box overflowing", [](CameraCullingInput& c) { c.orthographic = true; c.aspect = 1e38f; }, false },
        { "orthographic box overflowing on the size", [](CameraCullingInput& c) { c.orthographic = true; c.orthographicSize = 1e38f; c.aspect = -8.0f; }, false },
        { "orthographic wide box", [](CameraCullingInput& c) { c.orthographic = true; c.orthographicSize = 1e30f; c.aspect = 2.0f; }, true },
        // Each half finite, the whole box's width or height overflows: a flat projection.
        { "orthographic huge box", [](CameraCullingInput& c) { c.orthographic = true; c.orthographicSize = 1e38f; c.aspect = 1.0f; }, true },
        { "orthographic box whose width overflows", [](CameraCullingInput& c) { c.orthographic = true; c.orthographicSize = 2e38f; c.aspect = -1.0f; }, false },
        { "orthographic box whose height overflows", [](CameraCullingInput& c) { c.orthographic = true; c.orthographicSize = -2e38f; c.aspect = 0.5f; }, false },
        // Clip planes each finite whose terms in the projection overflow.
        { "far clip planes", [](CameraCullingInput& c) { c.nearClipPlane = 1e18f; c.farClipPlane = 1e20f; }, true },
        { "clip planes whose product overflows", [](CameraCullingInput& c) { c.nearClipPlane = 1e19f; c.farClipPlane = 2e19f; }, false },
        { "orthographic far clip planes", [](CameraCullingInput& c) { c.orthographic = true; c.nearClipPlane = -1e38f; c.farClipPlane = 1e38f; }, true },
        // Near + far is finite but the depth range far - near overflows: every point lands at one depth.
        { "orthographic clip planes whose range overflows", [](CameraCullingInput& c) { c.orthographic = true; c.nearClipPlane = -3e38f; c.farClipPlane = 3e38f; }, false },
        { "orthographic clip planes whose sum overflows", [](CameraCullingInput& c) { c.orthographic = true; c.nearClipPlane = 1e38f; c.farClipPlane = 3e38f; }, false },
    };
    for (const Case& c : cases)
    {
        // Each row changes a freshly constructed camera, so a false result comes from the row's
        // own change; the "default" row shows that the starting state is accepted.
        CameraCullingInput camera;
        c.change(camera);
        EXPECT_EQ(IsValidToRender(camera), c.expected) << c.name;
    }
}

namespace
{
    // A renderer in the global scene with a box of half size 0.5 around `centre`.
    class CulledRenderer
    {
    public:
        // The first registry argument binds the renderer to the same registry whose bounds are
        // written below.
        CulledRenderer(int32_t layer, const Vector3f& centre) : renderer(GetSceneRendererRegistry(), 0, layer)
        {
            renderer.AddToScene();
            // The handle is the index into the registry's bounds array and is read only after
            // AddToScene. The second AABB argument is the half extent, so a box at z = 10 spans
            // 9.5 to 10.5.
            GetSceneRendererRegistry().GetBounds()[renderer.handle] = AABB(centre, Vector3f(0.5f, 0.5f, 0.5f));
        }
        TestSceneRenderer renderer;
    };

    class CameraCull : public ::testing::Test
    {
    protected:
        // Runs after the test body has returned, so the renderers local to the test are gone
        // before the registry is. Tests that need a new registry between cases call the same
        // function themselves, after closing the scope that holds the renderers.
        void TearDown() override { DestroySceneRendererRegistry(); }
    };

    // These three let a visibility callback without captures start a second cull of the same
    // camera with the same culling flag.
    CameraCullingInput s_Camera;
    bool s_IsCulling = false;
    CullResults* s_InnerResults = nullptr;
}

TEST_F(CameraCull, ACullFindsTheRenderersInsideTheFrustumOnVisibleLayers)
{
    CulledRenderer ahead(0, Vector3f(0, 0, 10));
    CulledRenderer behind(0, Vector3f(0, 0, -10));
    // Inside the frustum but on layer 5, which the mask below leaves out, so only the layer can
    // keep it from the list.
    CulledRenderer hiddenLayer(5, Vector3f(1, 0, 10));
    // The box spans 39.8 to 40.8 and so crosses the far plane at 40. It must be kept although its
    // centre is outside: a renderer is dropped only when its whole box is beyond a plane.
    CulledRenderer straddling(0, Vector3f(0, 0, 40.3f));
    CameraCullingInput camera = MakeCamera(Vector3f(0, 0, 0), Quaternionf::Identity(), false);
    camera.cullingMask = ~(1u << 5);
    bool isCulling = false;
    CullResults results;
    CullRequest request;
    request.flags = 15;
    CullCamera(camera, isCulling, request, results, true);

    ASSERT_TRUE(results.valid);
    EXPECT_FALSE(isCulling);
    EXPECT_EQ(results.listCount, kCullingOutputCount);
    // The request's 15 arrives as 12: the two lowest bits do not reach the scene cull options.
    EXPECT_EQ(results.sceneCullOptions, 12);
    EXPECT_FALSE(results.occlusionCulling);
    // The source counts what was offered to the cull, all four renderers, while the visible list
    // holds the handles that survived it.
    EXPECT_EQ(results.sources[1].count, 4);
    std::vector<int32_t> visible(results.visible[1].begin(), results.visible[1].end());
    EXPECT_EQ(visible, (std::vector<int32_t>{ ahead.renderer.handle, straddling.renderer.handle }));
    EXPECT_EQ(ahead.renderer.becameVisible, 1);
    // The cull itself sends the visibility notices, and only to renderers on the visible list.
    EXPECT_EQ(behind.renderer.becameVisible + hiddenLayer.renderer.becameVisible, 0);
}

TEST_F(CameraCull, TheShadowDistanceEndsAtTheFarPlane)
{
    struct Case
    {
        float qualityDistance;
        float expected;
    };
    // The camera's far plane is at 40.
    const Case cases[] = { { 150.0f, 40.0f }, { 25.0f, 25.0f }, { 0.0f, 0.0f } };
    Object* saved = ManagerContextTryGet(ManagerContext::kQualitySettings);
    QualitySettings quality(MemLabelId::Default);
    SetManagerInContext(ManagerContext::kQualitySettings, &quality);
    const CameraCullingInput camera = MakeCamera(Vector3f(0, 0, 0), Quaternionf::Identity(), false);
    for (const Case& c : cases)
    {
        quality.SetShadowDistance(c.qualityDistance);
        bool isCulling = false;
        CullResults results;
        CullCamera(camera, isCulling, CullRequest{ 12 }, results, true);
        ASSERT_TRUE(results.valid);
        EXPECT_EQ(results.shadowDistance, c.expected) << c.qualityDistance;
    }
    // The quality object lives on this function's stack, so the context must let go of it before
    // the function returns.
    SetManagerInContext(ManagerContext::kQualitySettings, saved);
}

TEST_F(CameraCull, ShadowsAreCulledByTheShadowDistanceInTheQualitysProjectionAndByTheCamerasLayerDistances)
{
    // The camera at z = 5 looks along +z, far plane at 40; shadows reach 25.
    struct Case
    {
        const char* what;
        int32_t projection;
        bool orthographic;
        Vector3f box;
        bool withinShadowDistance;
    };
    // Close fit measures depth only: the limit is z = 5 + 25 = 30, so the box from 28.5 passes,
    // the one from 30.5 fails, and one 20 to the side passes. Stable fit uses a sphere. With a
    // field of view of 50 its centre is 7.22 ahead, at z = 12.22, with radius 17.78; the side box
    // begins at x = 19.5 and is outside. The orthographic sphere is centred at z = 15 with radius
    // 15, and the box begins at 15.5.
    const Case cases[] = {
        { "close fit, near the shadow distance", 0, false, { 0, 0, 29 }, true },
        { "close fit, beyond the shadow distance", 0, false, { 0, 0, 31 }, false },
        { "close fit, far to the side", 0, false, { 20, 0, 12 }, true },
        // The sphere's centre 0.4 x (1 - 50 / 180) of 25 ahead, its radius the rest of 25.
        { "stable fit, within the sphere", 1, false, { 0, 0, 29 }, true },
        { "stable fit, beyond the sphere", 1, false, { 0, 0, 33 }, false },
        { "stable fit, to the side of the sphere", 1, false, { 20, 0, 12 }, false },
        { "orthographic stable fit, to the side of the sphere", 1, true, { 16, 0, 15 }, false },
        { "orthographic close fit, to the side", 0, true, { 16, 0, 15 }, true },
    };
    Object* saved = ManagerContextTryGet(ManagerContext::kQualitySettings);
    QualitySettings quality(MemLabelId::Default);
    SetManagerInContext(ManagerContext::kQualitySettings, &quality);
    quality.SetShadowDistance(25);
    for (const Case& c : cases)
    {
        quality.SetShadowProjection(c.projection);
        CameraCullingInput camera = MakeCamera(Vector3f(0, 0, 5), Quaternionf::Identity(), c.orthographic);
        // The layer limit is independent of the shadow distance, so the caster checks at the end
        // of the loop expect the same answers from every projection case.
        camera.layerCullDistances[3] = 10;
        bool isCulling = false;
        CullResults results;
        CullCamera(camera, isCulling, CullRequest{ 12 }, results, true);
        ASSERT_TRUE(results.valid) << c.what;
        EXPECT_EQ(BoxWithinShadowDistance(results.shadowCulling, AABB(c.box, Vector3f(0.5f, 0.5f, 0.5f))), c.withinShadowDistance) << c.what;

        // Casters of a layer the camera limits end at its distance; other layers are unlimited.
        ShadowCasterTestData light;
        light.shadow = &results.shadowCulling;
        light.layerShadowCullDistances = results.layerShadowCullDistances;
        light.layerMask = ~0u;
        SceneNode node;
        node.flags = 1u << 30;
        const std::pair<int32_t, float> casters[] = { { 3, 14 }, { 3, 16 }, { 4, 100 } };
        for (const auto& [layer, z] : casters)
        {
            node.layer = layer;
            // The distance counts from the camera at z = 5. On layer 3 with its limit of 10, the
            // caster at 14 is 9 away and kept, while the one at 16 has its nearest face 10.5 away
            // and is dropped. Layer 4 has no limit, so 100 is kept.
            EXPECT_EQ(ShadowCasterNodeVisible(light, node, AABB(Vector3f(0, 0, z), Vector3f(0.5f, 0.5f, 0.5f))), z - 5 < 10 || layer != 3)
                << c.what << " layer " << layer << " at " << z;
        }
    }
    SetManagerInContext(ManagerContext::kQualitySettings, saved);
}

TEST(CameraCulling, TheShadowCullSphereOfAnOrthographicCamera)
{
    // 40% of the shadow distance ahead, the rest its radius.
    SceneCullingParameters parameters;
    parameters.position = Vector3f(1, 2, 3);
    parameters.viewDirection = Vector3f(0, 0, -1);
    parameters.lod.isOrthographic = 1;
    ShadowCullingData data;
    SetupShadowCullingData(parameters, 100, true, data);
    EXPECT_EQ(data.sphericalShadowCulling, 1);
    // The centre is 40 along the view direction (0, 0, -1) from z = 3, which gives -37; the
    // remaining 60 is the radius. Offset and radius add up to the shadow distance, so the sphere's
    // far end sits exactly there.
    EXPECT_NEAR(data.shadowSphere.center.z, -37.0f, 1e-4f);
    EXPECT_NEAR(data.shadowSphere.radius, 60.0f, 1e-4f);
    // A perspective camera scales the 0.4 by 1 - angle / 180: at 60 degrees that leaves two
    // thirds. At 200 degrees the scale would be negative, so the factor stops at 0 and the sphere
    // is centred on the camera.
    EXPECT_NEAR(GetShadowCullSphereOffsetFactor(false, 60), 0.4f * 2 / 3, 1e-6f);
    EXPECT_EQ(GetShadowCullSphereOffsetFactor(false, 200), 0.0f);
}

TEST_F(CameraCull, ACameraThatCannotRenderLeavesTheResultsInvalid)
{
    CulledRenderer ahead(0, Vector3f(0, 0, 10));
    CameraCullingInput camera = MakeCamera(Vector3f(0, 0, 0), Quaternionf::Identity(), false);
    // An empty viewport fails the validity check, so the cull ends before any list is filled or
    // any renderer is told that it became visible.
    camera.viewport.height = 0;
    bool isCulling = false;
    CullResults results;
    CullCamera(camera, isCulling, CullRequest{}, results, true);
    EXPECT_FALSE(results.valid);
    EXPECT_TRUE(results.visible[1].empty());
    EXPECT_EQ(ahead.renderer.becameVisible, 0);

    // A pre-cull callback that disables the camera stops the cull unless the request says otherwise.
    camera.viewport.height = 1;
    // The callback's return value says whether the camera is still enabled afterwards. The request
    // flags decide what a false means: 12 stops the cull, while 13, the same with the lowest bit
    // set, goes on.
    camera.firePreCull = [](void*, CameraCullingInput&) { return false; };
    CullCamera(camera, isCulling, CullRequest{ 12 }, results, true);
    EXPECT_FALSE(results.valid);
    CullCamera(camera, isCulling, CullRequest{ 13 }, results, true);
    EXPECT_TRUE(results.valid);
}

// The shared culling flag is how the second cull is recognised. The outer cull sets it and is
// still running when the visibility notice starts the inner one, which must log an error and leave
// its own results invalid without disturbing the outer results.
TEST_F(CameraCull, ARecursiveCullIsRefusedAndTheOuterCullGoesOn)
{
    // A long name from a scene file is quoted whole: it once cut the refusal inside a character.
    std::string longName;
    // Each pass appends one two-byte UTF-8 character, so the name is 600 bytes long. Comparing the
    // whole message below shows that it is neither shortened nor split within a character.
    for (int i = 0; i < 300; ++i)
        longName += "\xC3\xA9";
    for (const std::string& name : { std::string("Main Camera"), longName })
    {
        SCOPED_TRACE(name.size());
        CulledRenderer ahead(0, Vector3f(0, 0, 10));
        s_Camera = MakeCamera(Vector3f(0, 0, 0), Quaternionf::Identity(), false);
        s_Camera.name = name.c_str();
        s_Camera.instanceID = 4242;
        s_IsCulling = false;
        CullResults inner;
        // Has to point at the inner results before the cull starts, since the notice writes
        // through it during the cull.
        s_InnerResults = &inner;
        // A script's OnBecameVisible renders the camera that is culling.
        ahead.renderer.onVisible = [](TestSceneRenderer&) { CullCamera(s_Camera, s_IsCulling, CullRequest{}, *s_InnerResults, true); };
        LogCapture log;
        CullResults results;
        CullCamera(s_Camera, s_IsCulling, CullRequest{}, results, true);

        // Once-only notes of systems not linked in may come first; the refusal is said once.
        const std::string refusal = "Recursive culling with the same camera is not possible for camera with name '" + name + "'.";
        const auto isRefusal = [&](const LogCapture::Entry& e) { return e.message == refusal; };
        // Exactly one: the refusal may neither be lost nor repeated by the outer cull as it
        // finishes.
        EXPECT_EQ(std::count_if(log.entries().begin(), log.entries().end(), isRefusal), 1);
        const auto found = std::find_if(log.entries().begin(), log.entries().end(), isRefusal);
        ASSERT_NE(found, log.entries().end());
        // The log entry carries the camera's instance ID, so the message can be traced to the
        // object and not only to a name that others may share.
        EXPECT_EQ(found->instanceID, 4242);
        EXPECT_FALSE(inner.valid);
        EXPECT_TRUE(results.valid);
        // The flag must be down again once the outer cull has returned; left up, it would make
        // every later cull of this camera look recursive.
        EXPECT_FALSE(s_IsCulling);
    }
}

TEST_F(CameraCull, ASceneCameraCullsWhatItLooksAtUntilItsPreCullDisablesIt)
{
    CulledRenderer ahead(0, Vector3f(0, 0, 10));
    CulledRenderer behind(0, Vector3f(0, 0, -10));
    Camera& camera = MakeSceneCamera();
    CullResults results;
    // Goes through the Camera component, which builds the culling input from its own state and
    // transform, where the tests above hand the input over themselves.
    camera.Cull(CullRequest{ 12 }, results, true);
    ASSERT_TRUE(results.valid);
    std::vector<int32_t> visible(results.visible[1].begin(), results.visible[1].end());
    EXPECT_EQ(visible, std::vector<int32_t>{ ahead.renderer.handle });

    // A camera found disabled after its pre-cull messages is culled only on request.
    camera.SetEnabled(false);
    // Separate results, so that the valid state left by the first cull cannot be mistaken for the
    // outcome of the refused one.
    CullResults disabled;
    camera.Cull(CullRequest{ 12 }, disabled, true);
    EXPECT_FALSE(disabled.valid);
    camera.Cull(CullRequest{ 13 }, disabled, true);
    EXPECT_TRUE(disabled.valid);
    DestroyCamera(camera);
}

// The culling input has to be taken again after the pre-cull callbacks, since a script may move or
// change the camera there. An input kept from before them would still list the renderer ahead in
// the last two cases.
TEST_F(CameraCull, ThePreCullCallbacksChangesAreWhatTheCullSees)
{
    struct Case
    {
        const char* name;
        void (*onPreCull)(CameraEventProbe& self);
        bool aheadVisible;
        bool behindVisible;
    };
    // A half turn about y swaps which renderer is in view. A far plane at 5 hides both: the one
    // ahead begins at 9.5, the other is still behind.
    const Case cases[] = {
        { "nothing changed", nullptr, true, false },
        { "turned around",
          [](CameraEventProbe& self) { self.GetGameObjectPtr()->QueryComponent<Transform>()->SetRotation(AxisAngle(Vector3f(0, 1, 0), 180)); },
          false, true },
        { "far plane brought in", [](CameraEventProbe& self) { self.GetGameObjectPtr()->QueryComponent<Camera>()->SetFar(5); }, false,
          false },
    };
    for (const Case& c : cases)
    {
        {
            // Renderers and camera live in an inner scope, so they are gone before the registry is
            // destroyed at the end of the pass, and the next case starts from an empty scene.
            CulledRenderer ahead(0, Vector3f(0, 0, 10));
            CulledRenderer behind(0, Vector3f(0, 0, -10));
            Camera& camera = MakeSceneCamera();
            AddCameraEventProbe(camera, "camera").onPreCull = c.onPreCull;
            CullResults results;
            camera.Cull(CullRequest{ 12 }, results, true);
            ASSERT_TRUE(results.valid) << c.name;
            const dynamic_array<int32_t>& visible = results.visible[1];
            const auto listed = [&](const CulledRenderer& r) {
                return std::find(visible.begin(), visible.end(), r.renderer.handle) != visible.end();
            };
            EXPECT_EQ(listed(ahead), c.aheadVisible) << c.name;
            EXPECT_EQ(listed(behind), c.behindVisible) << c.name;
            DestroyCamera(camera);
        }
        DestroySceneRendererRegistry();
    }
}

// A script's OnPreCull leaves the camera unable to draw: the cull stops as it
// would have before the callbacks, even for a request that culls disabled cameras.
TEST_F(CameraCull, APreCullCallbackThatLeavesTheCameraUnableToDrawStopsTheCull)
{
    struct Case
    {
        const char* name;
        void (*onPreCull)(CameraEventProbe& self);
    };
    // Each change fails the validity check in a different way: through the field of view, the
    // viewport or the clip planes. The camera stays enabled in all three, so only a validity check
    // made after the callbacks can stop the cull.
    const Case cases[] = {
        { "NaN field of view",
          [](CameraEventProbe& self) {
              self.GetGameObjectPtr()->QueryComponent<Camera>()->SetFieldOfView(std::numeric_limits<float>::quiet_NaN());
          } },
        { "empty rect", [](CameraEventProbe& self) { self.GetGameObjectPtr()->QueryComponent<Camera>()->SetNormalizedViewportRect(Rectf{}); } },
        { "far before near", [](CameraEventProbe& self) { self.GetGameObjectPtr()->QueryComponent<Camera>()->SetFar(0.1f); } },
    };
    for (const Case& c : cases)
    {
        // The flags 13 let a disabled camera be culled, but they must not let an invalid one
        // through, so both values expect the same refusal.
        for (const uint8_t flags : { uint8_t(12), uint8_t(13) })
        {
            SCOPED_TRACE(testing::Message() << c.name << ", flags " << int(flags));
            {
                CulledRenderer ahead(0, Vector3f(0, 0, 10));
                Camera& camera = MakeSceneCamera();
                AddCameraEventProbe(camera, "camera").onPreCull = c.onPreCull;
                CullResults results;
                camera.Cull(CullRequest{ flags }, results, true);
                EXPECT_FALSE(results.valid);
                EXPECT_TRUE(results.visible[1].empty());
                EXPECT_EQ(ahead.renderer.becameVisible, 0);
                DestroyCamera(camera);
            }
            DestroySceneRendererRegistry();
        }
    }
}

namespace
{
    // A scene with handle 7 and culling mask 0x10. The lookup below answers only for this handle
    // and gives null for others, so handle 0 leaves the camera without a scene.
    Scene s_PreviewScene{ 7, 0x10 };
    Scene* FindPreviewScene(int32_t handle) { return handle == s_PreviewScene.handle ? &s_PreviewScene : nullptr; }
}

TEST_F(CameraCull, ACameraGivenAScenePassesThatScenesMaskToTheCull)
{
    // Camera code finds scenes through this query. It is cleared again at the end of the test so
    // that later tests do not resolve handles to the preview scene.
    SetSceneByHandleQuery(&FindPreviewScene);
    struct Case
    {
        int32_t sceneHandle;
        int32_t cameraType;
        uint64_t expected;
    };
    // With a scene, the camera type makes no difference: types 1 and 2 both give 0x10. Without
    // one, the type chooses the default mask.
    const Case cases[] = {
        { 7, 1, 0x10 },
        { 7, 2, 0x10 },
        { 0, 1, 0x8000000000000000ull },
        { 0, 2, 0x6000000000000000ull },
    };
    for (const Case& c : cases)
    {
        Camera& camera = MakeSceneCamera();
        camera.SetSceneFromHandle(c.sceneHandle);
        camera.GetParametersForUpdate().m_CameraType = c.cameraType;
        CullResults results;
        camera.Cull(CullRequest{ 12 }, results, true);
        ASSERT_TRUE(results.valid);
        EXPECT_EQ(results.parameters.sceneCullingMask, c.expected) << "scene " << c.sceneHandle << " type " << c.cameraType;
        // The camera's own getter must agree with what the cull received, for both go by the same
        // scene and type.
        EXPECT_EQ(camera.GetSceneCullingMask(), c.expected);
        DestroyCamera(camera);
    }
    SetSceneByHandleQuery(nullptr);
}

namespace
{
    // Every LOD camera state goes, whatever camera left it.
    LODGroupManager& LODManagerWithoutStates()
    {
        LODGroupManager* manager = GetLODGroupManager();
        EXPECT_NE(manager, nullptr);
        // Expiry compares a state's last use with the time given here. A time 1e6 ahead of now
        // puts even a state used a moment ago past its limit, so tests can count states from zero.
        manager->RemoveExpiredCameraStatesAt(GetTimeSinceStartup() + 1e6);
        return *manager;
    }

    // Names the victim for the event sender, which takes no captures. It goes back to null once
    // the camera is destroyed.
    Camera* s_CameraToDestroy = nullptr;
}

TEST_F(CameraCull, ACullDropsTheLODStatesOfCamerasThatStoppedCullingAndKeepsTheOthers)
{
    LODGroupManager& lods = LODManagerWithoutStates();
    const double now = GetTimeSinceStartup();
    // Camera 9001 was last used two cross-fade times ago, which is long enough to expire; 9002 was
    // used now. Culling as 9003 removes the first and adds its own state, so two remain.
    lods.ComputeCameraLODsAt(9001, LODParameters{}, 0, now - 2 * lods.GetCrossFadeTime());
    lods.ComputeCameraLODsAt(9002, LODParameters{}, 0, now);
    CameraCullingInput camera = MakeCamera(Vector3f(0, 0, 0), Quaternionf::Identity(), false);
    camera.instanceID = 9003;
    bool isCulling = false;
    CullResults results;
    CullCamera(camera, isCulling, CullRequest{ 12 }, results, true);
    ASSERT_TRUE(results.valid);
    EXPECT_EQ(lods.GetCameraStateCount(), 2) << "the culling camera and the one asked just now; the stale one went";
}

TEST_F(CameraCull, ADestroyedCameraTakesItsLODStateAlong)
{
    LODGroupManager& lods = LODManagerWithoutStates();
    Camera& camera = MakeSceneCamera();
    CullResults results;
    camera.Cull(CullRequest{ 12 }, results, true);
    ASSERT_TRUE(results.valid);
    // One cull leaves exactly one state for this camera. Without this check, the zero after the
    // destruction could also mean that no state was ever made.
    EXPECT_EQ(lods.GetCameraStateCount(), 1);
    DestroyCamera(camera);
    EXPECT_EQ(lods.GetCameraStateCount(), 0);
}

// A script told of the cull (here a culling group's visibility event)
// destroys the camera being culled: the cull goes on with the LOD choice it
// was given.
TEST_F(CameraCull, ACameraDestroyedByItsOwnCullLeavesTheCullsLODChoiceReadable)
{
    LODGroupManager& lods = LODManagerWithoutStates();
    s_CameraToDestroy = &MakeSceneCamera();
    CameraCullingInput camera = MakeCamera(Vector3f(0, 0, 0), Quaternionf::Identity(), false);
    // The input is built by hand but bears the scene camera's ID, so the LOD state and the culling
    // group's target belong to the camera that will be destroyed, while the input itself stays
    // alive in this function.
    camera.instanceID = s_CameraToDestroy->GetInstanceID();
    CullingGroup* group = CreateCullingGroup(nullptr);
    group->SetTargetCamera(camera.instanceID);
    // The sphere is well inside the frustum, so it changes to visible in this cull and raises the
    // event that destroys the camera.
    BoundingSphere ahead{ Vector3f(0, 0, 10), 1 };
    group->SetBoundingSpheres(nullptr, &ahead, 1);
    const CullingGroupEventSender saved = SetCullingGroupEventSender([](CullingGroup&, CullingGroupEvent*, int32_t) {
        // The exchange clears the pointer before the camera is destroyed, so further events,
        // including one raised by the destruction itself, find null and do nothing.
        if (s_CameraToDestroy != nullptr)
            DestroyCamera(*std::exchange(s_CameraToDestroy, nullptr));
    });
    bool isCulling = false;
    CullResults results;
    CullCamera(camera, isCulling, CullRequest{ 12 }, results, true);
    SetCullingGroupEventSender(saved);
    DisposeCullingGroup(group);
    ASSERT_TRUE(results.valid);
    EXPECT_EQ(s_CameraToDestroy, nullptr) << "the event destroyed the camera";
    // The manager's state went with the camera, yet the results must still hold a readable LOD
    // data set. The cull therefore cannot merely point into the state: the data has to stay alive
    // with the results.
    EXPECT_EQ(lods.GetCameraStateCount(), 0);
    ASSERT_EQ(results.lodDataSetCount, 1);
    EXPECT_EQ(results.lodDataSets[0].groupCount, lods.GetRecordCount());
    EXPECT_EQ(results.lodDataSets[0].groupVisibleLevels[0], 0) << "the reserved record";
}

namespace
{
    Shader* s_PreCullReplacement = nullptr;
}

// A camera given a replacement shader by script draws with it: the cull hands
// it and its tag on, unless the render asked for a shader of its own.
TEST_F(CameraCull, ACamerasOwnReplacementShaderIsCulledWithUnlessTheRenderNamesOne)
{
    // Tag names can be turned into IDs only after this. The IDs are looked up before the table
    // because the expected tags in it are compared as numbers.
    InitShaderTags();
    Shader* own = NewObject<Shader>();
    Shader* requested = NewObject<Shader>();
    Shader* destroyed = NewObject<Shader>();
    const int32_t renderType = ShaderTagNameToID("RenderType");
    const int32_t queue = ShaderTagNameToID("Queue");
    // An ID of 0 stands for no tag in the expected values, so a real tag that came out as 0 would
    // make the rows indistinguishable.
    ASSERT_NE(renderType, 0);
    struct Case
    {
        const char* name;
        Shader* cameraShader;
        const char* cameraTag;
        void (*onPreCull)(CameraEventProbe& self);
        CullRequest request;
        int32_t expectedShader;
        int32_t expectedTag;
    };
    // The render's shader and tag replace the camera's as a pair: its Queue tag is used, not the
    // camera's RenderType. A shader set during the pre-cull callback still counts, so the choice
    // has to be made after the callbacks. 0 means no shader or no tag.
    const Case cases[] = {
        { "none anywhere", nullptr, "", nullptr, CullRequest{ 12 }, 0, 0 },
        { "the camera's with its tag", own, "RenderType", nullptr, CullRequest{ 12 }, own->GetInstanceID(), renderType },
        { "the camera's without a tag", own, "", nullptr, CullRequest{ 12 }, own->GetInstanceID(), 0 },
        { "the render's goes first", own, "RenderType", nullptr, CullRequest{ 12, requested->GetInstanceID(), queue },
          requested->GetInstanceID(), queue },
        { "a destroyed one is none", destroyed, "RenderType", nullptr, CullRequest{ 12 }, 0, 0 },
        { "set by the pre-cull callback", nullptr, "", [](CameraEventProbe& self) {
              self.GetGameObjectPtr()->QueryComponent<Camera>()->SetReplacementShader(s_PreCullReplacement, "Queue");
          },
          CullRequest{ 12 }, own->GetInstanceID(), queue },
    };
    s_PreCullReplacement = own;
    for (const Case& c : cases)
    {
        Camera& camera = MakeSceneCamera();
        AddCameraEventProbe(camera, "camera").onPreCull = c.onPreCull;
        camera.SetReplacementShader(c.cameraShader, c.cameraTag);
        // The order matters: the camera is given the shader while it is alive and the shader is
        // destroyed before the cull, so the camera is left with a reference to an object that no
        // longer exists, which must count as none.
        if (c.cameraShader == destroyed)
            Object::DestroyAndUnregister(std::exchange(destroyed, nullptr));
        CullResults results;
        camera.Cull(c.request, results, true);
        ASSERT_TRUE(results.valid) << c.name;
        EXPECT_EQ(results.replacementShader, c.expectedShader) << c.name;
        EXPECT_EQ(results.replacementTag, c.expectedTag) << c.name;
        DestroyCamera(camera);
    }
    Object::DestroyAndUnregister(own);
    Object::DestroyAndUnregister(requested);
}

namespace
{
    // The light culling hooks for one directional light that casts shadows,
    // whose caster culling a test schedules itself; the hooks come back at the end.
    struct OneShadowedSun
    {
        // A copy of the hooks, made by the member initialiser before the constructor body changes
        // the global ones. The destructor writes it back even when a failed assertion leaves the
        // test early.
        LightCullingHooks saved = GetLightCullingHooks();
        explicit OneShadowedSun(decltype(LightCullingHooks::scheduleShadowCasterCulling) scheduleCasters)
        {
            LightCullingHooks& hooks = GetLightCullingHooks();
            // The count and the gathering have to agree: one light is announced and exactly one
            // record is appended.
            hooks.countLights = [] { return 1; };
            hooks.gatherLights = [](dynamic_array<CullingLightRecord>& lights) {
                CullingLightRecord& sun = lights.emplace_back();
                sun.type = kCulledLightDirectional;
                // A nonzero shadow type is what gives the light a shadowed entry, and so what
                // makes the cull call the caster hook at all.
                sun.shadowType = 1;
            };
            hooks.scheduleShadowCasterCulling = scheduleCasters;
        }
        ~OneShadowedSun() { GetLightCullingHooks() = saved; }
    };

    // What a test caster job saw of the scene. It holds back until the cull has
    // returned, or a while: a cull that waits for it finds it done under the lock.
    struct CasterJobRead
    {
        std::mutex mutex;
        std::condition_variable changed;
        // Set by the test once the cull is back, under the mutex; it is what the job waits for.
        // The fields after it are written by the job and read by the test after waiting on the
        // job's fence.
        bool cullReturned = false;
        bool ran = false;
        bool sceneLocked = false;
        int32_t count = 0;
        Vector3f firstCentre;
        // Its bounds point into the scene's own arrays, so reading them is only valid while the
        // scene is locked and those arrays cannot be moved.
        RendererSource list;
    };
    CasterJobRead* s_CasterRead = nullptr;

    void ReadCastersJob(void*)
    {
        CasterJobRead& read = *s_CasterRead;
        std::unique_lock lock(read.mutex);
        // There are two outcomes. If the cull waits for the job, cullReturned stays false, the
        // wait runs out after 300 ms and the job sees a locked scene. If the cull returns first,
        // the job wakes with the scene already unlocked, and sceneLocked records the failure. The
        // time limit is what keeps the first, correct outcome from deadlocking.
        read.changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return read.cullReturned; });
        read.ran = true;
        read.sceneLocked = GetSceneRendererRegistry().IsLocked();
        read.count = read.list.count;
        if (read.list.count > 0)
            read.firstCentre = read.list.bounds[0].m_Center;
    }
}

TEST_F(CameraCull, ShadowCasterJobsAreDoneBeforeTheCullLetsTheSceneChange)
{
    // On a worker, a caster job must have read the scene while the cull held it
    // locked: the scene's arrays grow below with the results still alive.
    CulledRenderer ahead(0, Vector3f(0, 0, 10));
    const OneShadowedSun sun([](const LightCullingView& view, LightCullingResults& results, int32_t first, int32_t count) {
        s_CasterRead->list = view.casterLists[1]; // the scene's renderers
        // Each shadowed light has its own fence, and the hook is handed a range of lights, so a
        // job is scheduled for first up to but not including first + count. The fence is what the
        // cull later has to wait on.
        for (int32_t i = first; i < first + count; ++i)
            ScheduleJob(results.shadowedLights[static_cast<size_t>(i)].fence, ReadCastersJob, nullptr);
    });
    // One worker is needed so that the job can run beside the main thread; the job's wait depends
    // on the cull going on at the same time.
    ForEachJobWorkerCount({ 1 }, [&](int32_t) {
        CasterJobRead read;
        s_CasterRead = &read;
        CameraCullingInput camera = MakeCamera(Vector3f(0, 0, 0), Quaternionf::Identity(), false);
        camera.sceneCullingMask = ~0ull;
        bool isCulling = false;
        CullResults results;
        CullCamera(camera, isCulling, CullRequest{ 12 }, results, true);
        {
            // The flag is changed under the mutex so that the change cannot fall between the job's
            // test of it and its going to sleep, which would lose the wake-up.
            const std::lock_guard lock(read.mutex);
            read.cullReturned = true;
        }
        read.changed.notify_all();
        // What a script or the frame's pending changes may do with the results still alive.
        std::deque<CulledRenderer> added;
        for (int i = 0; i < 64; ++i)
            added.emplace_back(0, Vector3f(0, 0, 20));
        ASSERT_TRUE(results.valid);
        ASSERT_EQ(results.lights.shadowedLights.size(), 1u);
        // Makes sure the job has finished before its findings are read, even if the cull had
        // returned without waiting for it.
        WaitForFence(results.lights.shadowedLights[0].fence);
        const std::lock_guard lock(read.mutex);
        ASSERT_TRUE(read.ran);
        EXPECT_TRUE(read.sceneLocked);
        // One renderer, at z = 10, is the scene as the cull saw it. A job that read late could
        // have met the added renderers at z = 20.
        EXPECT_EQ(read.count, 1);
        EXPECT_EQ(read.firstCentre.z, 10.0f);
    });
    s_CasterRead = nullptr;
}

namespace
{
    // A caster job on a worker that, left to run alongside the notices, would
    // still be going when they come; it gives up waiting for them after a while.
    struct CasterJobAndNotice
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool noticed = false;
        bool jobDone = false;
        // A copy of jobDone taken at the moment of the notice. jobDone alone would not do, because
        // it also becomes true when the job finishes after the notices.
        bool jobDoneAtNotice = false;
    };
    CasterJobAndNotice* s_JobAndNotice = nullptr;

    void CasterJobOutlastingNotices(void*)
    {
        CasterJobAndNotice& state = *s_JobAndNotice;
        std::unique_lock lock(state.mutex);
        // If the cull finishes the jobs first, no notice can come, the wait times out after 300 ms
        // and jobDone is true by the time of the notice. If the notices run first, they wake the
        // job but have already recorded that it was not done.
        state.changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return state.noticed; });
        state.jobDone = true;
    }

    void NoteCasterJobAtNotice(void*, void*)
    {
        // The callback stays registered between the worker-count runs, when there is no state to
        // write to.
        if (s_JobAndNotice == nullptr)
            return;
        {
            // The lock ends with this block, so the job woken by the notification does not at once
            // block on a mutex still held here.
            const std::lock_guard lock(s_JobAndNotice->mutex);
            s_JobAndNotice->noticed = true;
            s_JobAndNotice->jobDoneAtNotice = s_JobAndNotice->jobDone;
        }
        s_JobAndNotice->changed.notify_all();
    }
}

TEST_F(CameraCull, ShadowCasterJobsAreDoneBeforeTheVisibilityNoticesRun)
{
    // The notices and OnWillRenderObject may destroy a renderer outright, and
    // caster jobs read the renderers behind the nodes: theirs must be over by then.
    CulledRenderer ahead(0, Vector3f(0, 0, 10));
    const OneShadowedSun sun([](const LightCullingView&, LightCullingResults& results, int32_t first, int32_t count) {
        for (int32_t i = first; i < first + count; ++i)
            ScheduleJob(results.shadowedLights[static_cast<size_t>(i)].fence, CasterJobOutlastingNotices, nullptr);
    });
    // Unregistering in a destructor covers the early return of a failed assertion too, which would
    // otherwise leave this test's callback registered for later culls.
    struct UnregisterNotice
    {
        ~UnregisterNotice() { GetGlobalCallbacks().cullingSetup.Unregister(&NoteCasterJobAtNotice); }
    } unregister;
    GetGlobalCallbacks().cullingSetup.Register(&NoteCasterJobAtNotice);
    ForEachJobWorkerCount({ 1 }, [&](int32_t) {
        CasterJobAndNotice state;
        s_JobAndNotice = &state;
        CameraCullingInput camera = MakeCamera(Vector3f(0, 0, 0), Quaternionf::Identity(), false);
        camera.sceneCullingMask = ~0ull;
        bool isCulling = false;
        CullResults results;
        CullCamera(camera, isCulling, CullRequest{ 12 }, results, true);
        // Cleared while the state still exists, because the state goes out of scope at the end of
        // this run and a later cull would reach it through the callback.
        s_JobAndNotice = nullptr;
        ASSERT_EQ(results.lights.shadowedLights.size(), 1u);
        // Without this check, a cull that never sent the notice would fail only through the last
        // flag, with nothing to show that the notice was what went missing.
        EXPECT_TRUE(state.noticed);
        EXPECT_TRUE(state.jobDone);
        EXPECT_TRUE(state.jobDoneAtNotice);
    });
}

namespace
{
    // What the caster culling of the last cull was told of lightmapped casters; -1: it did not run.
    int32_t s_ExcludedLightmappedCasters = -1;
}

// Lights that leave it to the scene keep lightmapped casters out of their
// shadows when the scene's shadowmasks are mixed in at every distance: the
// lighting uses shadowmasks and the quality level's shadowmask mode is 0.
TEST_F(CameraCull, LightmappedCastersAreLeftOutByDefaultOnlyWithShadowmasksAtEveryDistance)
{
    // Three states and not a bool, because the hook may be absent altogether: that is a different
    // path from a hook that answers false, although both must keep the casters in.
    enum class Slot
    {
        kEmpty,
        kNoShadowmask,
        kShadowmask,
    };
    const struct Case
    {
        const char* name;
        int32_t shadowmaskMode;
        Slot slot;
        bool excluded;
    } cases[] = {
        { "shadowmask", 0, Slot::kShadowmask, true },
        { "distance shadowmask", 1, Slot::kShadowmask, false },
        { "lighting without shadowmasks", 0, Slot::kNoShadowmask, false },
        { "the lighting settings not installed", 0, Slot::kEmpty, false },
    };
    CulledRenderer ahead(0, Vector3f(0, 0, 10));
    // Schedules no job and only notes the flag the cull passed, since the decision is made before
    // caster culling begins. The fences are left as they were.
    const OneShadowedSun sun([](const LightCullingView& view, LightCullingResults&, int32_t, int32_t) {
        s_ExcludedLightmappedCasters = view.excludeLightmappedCastersByDefault ? 1 : 0;
    });
    const BuiltinRenderLoopHooks savedHooks = GetBuiltinRenderLoopHooks();
    Object* savedQuality = ManagerContextTryGet(ManagerContext::kQualitySettings);
    QualitySettings quality(MemLabelId::Default);
    SetManagerInContext(ManagerContext::kQualitySettings, &quality);
    for (const Case& c : cases)
    {
        quality.SetShadowmaskMode(c.shadowmaskMode);
        // A null hook stands for lighting settings that are not installed; the cull has to check
        // for it before the call and treat it as no shadowmasks.
        GetBuiltinRenderLoopHooks().usingShadowmask = c.slot == Slot::kEmpty        ? nullptr
                                                      : c.slot == Slot::kShadowmask ? [] { return true; }
                                                                                    : [] { return false; };
        // Reset for each case, so that a cull that never reached caster culling fails with -1
        // instead of passing on the value of the case before.
        s_ExcludedLightmappedCasters = -1;
        CameraCullingInput camera = MakeCamera(Vector3f(0, 0, 0), Quaternionf::Identity(), false);
        camera.sceneCullingMask = ~0ull;
        bool isCulling = false;
        CullResults results;
        CullCamera(camera, isCulling, CullRequest{ 12 }, results, true);
        ASSERT_TRUE(results.valid) << c.name;
        EXPECT_EQ(s_ExcludedLightmappedCasters, c.excluded ? 1 : 0) << c.name;
    }
    // Both the manager and the hooks are put back here; the quality object ends with this function
    // and must no longer be reachable through the context.
    SetManagerInContext(ManagerContext::kQualitySettings, savedQuality);
    GetBuiltinRenderLoopHooks() = savedHooks;
}
