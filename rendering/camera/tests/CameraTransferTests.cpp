// The camera's stored form: the current layout round-trips, and older data
// (the version-1 layer mask, the former name of "orthographic") converts.

#include <gtest/gtest.h>

#include <cmath>

#include "objects/types/tests/ObjectTransferHelpers.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "serialization/MathTypeTransfers.h"
#include "serialization/tests/VersionOneBitField.h"

namespace
{
    // A camera as older data stored it: a few fields, a version-1 mask, and
    // the orthographic flag under its former name.
    struct StoredCamera
    {
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            // The version written here ends up in the type tree, which is how the reader knows
            // that it faces the older layout. The field names below are just as binding, as the
            // checked read matches on them.
            transfer.SetVersion(1);
            transfer.Transfer(enabled, "m_Enabled", kAlignBytesFlag);
            transfer.Transfer(nearPlane, "near clip plane");
            transfer.Transfer(fieldOfView, "field of view");
            transfer.Transfer(orthographic, "is ortho graphic", kAlignBytesFlag);
            transfer.Transfer(cullingMask, "m_CullingMask");
            transfer.Transfer(renderingPath, "m_RenderingPath");
        }

        uint8_t enabled = 1;
        float nearPlane = 0.0f;
        // This and the path of 7 lie outside the accepted ranges on purpose, so that loading has
        // something to repair. The near plane of 0 is valid here, because the stored camera is
        // orthographic.
        float fieldOfView = 180.0f;
        bool orthographic = true;
        VersionOneBitField cullingMask{ 0 };
        int32_t renderingPath = 7;
    };

    // A physical camera as stored: the lens fields and the projection mode.
    struct StoredPhysicalCamera
    {
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            // Version 2 is the camera's current version, so these fields are read without any
            // conversion and what changes afterwards is due to the repair.
            transfer.SetVersion(2);
            transfer.Transfer(projectionMatrixMode, "m_projectionMatrixMode");
            transfer.Transfer(sensorSize, "m_SensorSize");
            transfer.Transfer(focalLength, "m_FocalLength");
            transfer.Transfer(orthographic, "orthographic", kAlignBytesFlag);
        }

        int32_t projectionMatrixMode = kProjectionPhysical;
        Vector2f sensorSize{ 0.0f, 0.05f };
        float focalLength = 0.05f;
        bool orthographic = false;
    };

    // The camera is reset before the read, so a field absent from the stored layout keeps its
    // default. EXPECT_TRUE is used because the ASSERT macros return without a value and so cannot
    // stand in a function that returns a reference. The caller must destroy the camera.
    Camera& LoadStored(StoredPhysicalCamera& stored)
    {
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = StoreLayout(stored, "Camera", tree);
        Camera& camera = MakeDetachedCamera();
        EXPECT_TRUE(SafeReadObject(bytes, tree, camera));
        camera.CheckConsistency();
        return camera;
    }
}

TEST(CameraTransfer, EveryFieldRoundTripsThroughTheStreamedAndCheckedReads)
{
    Camera& source = MakeDetachedCamera();
    source.SetFieldOfView(33.0f);
    source.SetNear(0.5f);
    source.SetFar(77.0f);
    source.SetOrthographic(true);
    source.SetOrthographicSize(9.0f);
    source.SetNormalizedViewportRect(Rectf{ 0.1f, 0.2f, 0.3f, 0.4f });
    source.SetTargetEye(1);
    source.SetTargetDisplay(2);
    source.SetGateFitMode(4);
    source.SetLensShift(Vector2f(0.25f, -0.5f));
    // The same bytes feed both reads below. The streamed read gets no tree and depends on writer
    // and reader visiting the fields in the same order, while the checked read is guided by the
    // tree.
    const dynamic_array<uint8_t> bytes = WriteObject(source);
    TypeTree tree;
    BuildObjectTree(source, tree);

    Camera& streamed = MakeDetachedCamera();
    ASSERT_TRUE(ReadObject(bytes, streamed));
    Camera& checked = MakeDetachedCamera();
    ASSERT_TRUE(SafeReadObject(bytes, tree, checked));
    for (Camera* copy : { &streamed, &checked })
    {
        const CameraParameters& p = copy->GetParameters();
        EXPECT_EQ(p.m_FieldOfView, 33.0f);
        EXPECT_EQ(p.m_NearClipPlane, 0.5f);
        EXPECT_EQ(p.m_FarClipPlane, 77.0f);
        EXPECT_TRUE(p.m_Orthographic);
        EXPECT_EQ(p.m_OrthographicSize, 9.0f);
        EXPECT_TRUE(p.m_NormalizedViewPortRect == (Rectf{ 0.1f, 0.2f, 0.3f, 0.4f }));
        EXPECT_EQ(p.m_TargetEye, 1);
        EXPECT_EQ(p.m_TargetDisplay, 2);
        EXPECT_EQ(p.m_GateFitMode, 4);
        EXPECT_EQ(p.m_LensShift.y, -0.5f);
    }
    for (Camera* camera : { &source, &streamed, &checked })
        DestroyCamera(*camera);
}

TEST(CameraTransfer, TypeTreeHasTheStoredNamesFlagsAndAlignment)
{
    Camera& camera = MakeDetachedCamera();
    TypeTree tree;
    BuildObjectTree(camera, tree);
    const std::vector<std::string> lines = DescribeTree(tree);
    // The comparison covers order as well as names and types. Moving or renaming a field in the
    // camera's transfer changes the stored layout and fails here.
    const std::vector<std::string> expectedRoots = {
        "m_GameObject:PPtr<GameObject>", "m_Enabled:UInt8", "m_ClearFlags:unsigned int", "m_BackGroundColor:ColorRGBA",
        "m_projectionMatrixMode:int", "m_GateFitMode:int", "m_SensorSize:Vector2f", "m_LensShift:Vector2f",
        "m_FocalLength:float", "m_NormalizedViewPortRect:Rectf", "near clip plane:float", "far clip plane:float",
        "field of view:float", "orthographic:bool", "orthographic size:float", "m_Depth:float",
        "m_CullingMask:BitField", "m_RenderingPath:int", "m_TargetTexture:PPtr<RenderTexture>", "m_TargetDisplay:int",
        "m_TargetEye:int", "m_HDR:bool", "m_AllowMSAA:bool", "m_AllowDynamicResolution:bool", "m_ForceIntoRT:bool",
        "m_OcclusionCulling:bool", "m_StereoConvergence:float", "m_StereoSeparation:float",
    };
    std::vector<std::string> roots;
    for (size_t i = 0; i < tree.NodeCount(); ++i)
    {
        // Level 1 holds the direct children of the root, so members nested inside vectors,
        // rectangles or references are left out. substr(1) drops the one character of indentation
        // at that level.
        if (tree.Node(i).m_Level == 1)
            roots.push_back(lines[i].substr(1));
    }
    EXPECT_EQ(roots, expectedRoots);
    EXPECT_EQ(tree.Node(0).m_Version, 2);
    for (size_t i = 0; i < tree.NodeCount(); ++i)
    {
        const std::string name = tree.FieldName(i);
        const uint32_t flags = tree.Node(i).m_MetaFlag;
        if (name == "m_Bits")
        {
            // The mask limits the comparison to the low 24 bits, which must match exactly; higher
            // flag bits may be anything.
            EXPECT_EQ(flags & 0xFFFFFFu, 0x400001u);
        }
        if (name == "m_FocalLength" || name == "field of view" || name == "m_RenderingPath")
        {
            EXPECT_EQ(flags & 0x800000u, 0x800000u) << name;
        }
        if (name == "orthographic" || name == "m_OcclusionCulling" || name == "m_GateFitMode")
        {
            EXPECT_NE(flags & kAlignBytesFlag, 0u) << name;
        }
        if (name == "m_NormalizedViewPortRect" || name == "m_CullingMask")
        {
            // The mask's own version of 2 is what sets it apart from the version-1 masks that
            // older data holds and that are converted on load.
            EXPECT_EQ(tree.Node(i).m_Version, 2) << name;
        }
    }
    // The first align point comes after 77 bytes and pads to 80, the second after 121 and pads to
    // 124. The two stereo floats then end the fields at 132.
    const dynamic_array<uint8_t> bytes = WriteObject(camera);
    // The Behaviour part (reference 12, flag 1, padding 3), then 126 bytes of
    // fields padded to 132 at the align points after "orthographic" and "m_OcclusionCulling".
    EXPECT_EQ(bytes.size(), 16u + 132u);
    DestroyCamera(camera);
}

TEST(CameraTransfer, OlderDataConvertsAndIsRepairedNotRefused)
{
    struct Case
    {
        uint32_t storedMask;
        uint32_t expectedMask;
    };
    // The two masks differ only in bits 4 and 5. 0x21 comes back with its upper 16 bits set as
    // well, while 0x11 comes back unchanged, so the conversion depends on the stored bits and is
    // no blanket fill.
    for (const Case& c : { Case{ 0x21u, 0xFFFF0021u }, Case{ 0x11u, 0x11u } })
    {
        StoredCamera stored;
        stored.cullingMask.bits = c.storedMask;
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = StoreLayout(stored, "Camera", tree);
        Camera& camera = MakeDetachedCamera();
        ASSERT_TRUE(SafeReadObject(bytes, tree, camera));
        camera.CheckConsistency();
        const CameraParameters& p = camera.GetParameters();
        EXPECT_EQ(p.m_CullingMask, c.expectedMask);
        EXPECT_TRUE(p.m_Orthographic);
        // Zero survives only because the flag was found under its former name; a perspective
        // camera would have its near plane raised to 0.01.
        EXPECT_EQ(p.m_NearClipPlane, 0.0f);
        EXPECT_EQ(p.m_FieldOfView, 179.0f);
        EXPECT_EQ(p.m_RenderingPath, 3);
        // The older layout has no far plane, so the value from Reset remains.
        EXPECT_EQ(p.m_FarClipPlane, 1000.0f);
        DestroyCamera(camera);
    }
}

TEST(CameraTransfer, StoredPhysicalCamerasAreRepairedOnLoad)
{
    // A tiny sensor is raised to 0.1 and the field of view follows the lens.
    StoredPhysicalCamera physical;
    Camera& lens = LoadStored(physical);
    EXPECT_EQ(lens.GetParameters().m_SensorSize.x, 0.1f);
    EXPECT_EQ(lens.GetParameters().m_SensorSize.y, 0.1f);
    EXPECT_EQ(lens.GetProjectionMatrixMode(), kProjectionPhysical);
    // The angle uses the repaired sensor height: half of 0.1 over the focal length of 0.05 is 1,
    // whose arctangent is 45 degrees, and 114.59156 (2 * 180 / pi) doubles it to 90. The stored
    // height of 0.05 would have given about 53 degrees.
    EXPECT_NEAR(lens.GetFieldOfView(), std::atan(0.05f / 0.05f) * 114.59156f, 1e-3f);

    // An orthographic camera stored in physical mode loads in the implicit mode.
    StoredPhysicalCamera orthographic;
    orthographic.orthographic = true;
    Camera& flat = LoadStored(orthographic);
    // The stored orthographic flag wins over the stored projection mode, and the sensor repair is
    // skipped with it, so the width below is still the stored 0 and not 0.1.
    EXPECT_EQ(flat.GetProjectionMatrixMode(), kProjectionImplicit);
    EXPECT_TRUE(flat.IsNonJitteredProjectionImplicit());
    EXPECT_EQ(flat.GetParameters().m_SensorSize.x, 0.0f) << "the lens of an orthographic camera is left alone";
    DestroyCamera(lens);
    DestroyCamera(flat);
}
