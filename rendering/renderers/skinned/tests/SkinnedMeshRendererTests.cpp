// The skinned mesh renderer: its defaults and stored form, blend-shape weights,
// bones per vertex, the manager's bone caches and their invalidation, skin
// matrices against naive math, bounds from the bones, and processor skinning
// tasks against a scalar reference.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/math/Matrix4x4f.h"
#include "core/math/Skinning.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/tests/DeclarationRecordingDevice.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/transforms/Transform.h"
#include "objects/types/TypeRegistry.h"
#include "core/utilities/tests/LogCapture.h"
#include "rendering/renderers/skinned/MeshSkinning.h"
#include "rendering/renderers/skinned/SkinMeshTask.h"
#include "rendering/renderers/skinned/SkinnedMeshRenderer.h"
#include "rendering/renderers/skinned/SkinnedMeshRendererManager.h"

namespace
{
TEST(SkinnedMeshRendererClass, RegisteredWithItsDefaults)
{
    const TypeInfo* type = FindTypeByPersistentTypeID(137);
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->className, "SkinnedMeshRenderer");
    SkinnedMeshRenderer* renderer = NewObject<SkinnedMeshRenderer>();
    EXPECT_EQ(renderer->GetRendererType(), kRendererSkinnedMesh);
    EXPECT_EQ(renderer->GetRayTracingMode(), 3u);
    EXPECT_TRUE(renderer->GetSkinnedMotionVectors());
    EXPECT_TRUE(renderer->IsAABBDirty());
    EXPECT_EQ(renderer->GetQuality(), 0);
    EXPECT_EQ(renderer->GetStoredAABB().m_Extent, Vector3f(0, 0, 0));
    EXPECT_EQ(renderer->GetBonesPerVertex(), 0);
    DestroyObjectWithChecks(renderer, 0);
}
} // namespace
