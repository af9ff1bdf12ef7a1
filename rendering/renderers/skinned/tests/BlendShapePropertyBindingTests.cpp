// Animation curves naming blend-shape channels: binding by name hash, and the
// conversions between curve attributes and the weight array's property paths.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/scripting/ScriptingTypes.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/tests/DeclarationRecordingDevice.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "rendering/renderers/skinned/BlendShapePropertyBinding.h"
#include "rendering/renderers/skinned/SkinnedMeshRenderer.h"

namespace
{
// Binds curves to a renderer whose mesh has the channels "Smile", "Blink", an unnamed one and a
// stored duplicate of "Smile", at indices 0 to 3. The tests go through Bind, which runs the two
// steps of binding, by name and then against the renderer, and folds their failures into two
// negative numbers. Mesh, game object and renderer are made anew for each test while a recording
// device is current. The renderer goes with its game object before the mesh it points at is
// destroyed.
class BlendShapeBindingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Mesh = NewObject<Mesh>();
        m_Mesh->AwakeFromLoad(0);
        const float positions[9] = { 0, 0, 0, 1, 0, 0, 0, 1, 0 };
        m_Mesh->SetVertices(positions, 3, 0);
        const Vector3f deltas[3] = { Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1) };
        ScriptingExceptionPtr exception {};
        for (const char* name : { "Smile", "Blink", "" })
            m_Mesh->AddBlendShapeFrame(name, 100.0f, deltas, 3, nullptr, 0, nullptr, 0, &exception);
        // Meshes refuse a second channel of one name; stored data may still hold one.
        BlendShapeData& shapes = m_Mesh->GetWritableBlendShapeData();
        // Copied out first, since growing the array may move its storage and leave a reference
        // into it dangling.
        const MeshBlendShapeChannel duplicate = shapes.channels[0];
        shapes.channels.push_back(duplicate);
        m_GameObject = &MakeGameObject("Face");
        m_Renderer = NewObject<SkinnedMeshRenderer>();
        m_GameObject->AppendComponent(*m_Renderer);
        m_Renderer->SetMesh(m_Mesh);
    }
    void TearDown() override
    {
        DestroyGameObjectTree(*m_GameObject);
        DestroyObjectWithChecks(m_Mesh, 0);
    }

    int32_t Bind(const char* path)
    {
        GenericBinding binding;
        // A path refused here never reaches the renderer and gives -2. A well-formed path that
        // matches no channel passes this step and ends as -1 below.
        if (!m_Binding.GenerateBinding(core::string(path), false, binding))
            return -2;
        int32_t index = -1;
        return m_Binding.BindValue(*m_Renderer, binding, index) == AnimationValueType::kFloat ? index : -1;
    }

    // Declared before the scope that makes it current, so the scope is destroyed first and never
    // restores from a dead device.
    DeclarationRecordingDevice m_Device;
    CurrentGfxDeviceScope m_Scope { m_Device };
    BlendshapePropertyBinding m_Binding;
    Mesh* m_Mesh = nullptr;
    GameObject* m_GameObject = nullptr;
    SkinnedMeshRenderer* m_Renderer = nullptr;
};

TEST_F(BlendShapeBindingTest, CurvesBindToTheFirstChannelOfTheirName)
{
    const struct
    {
        const char* path;
        int32_t index; // -2 refused by name, -1 no such channel
    } cases[] = {
        { "blendShape.Smile", 0 }, { "blendShape.Blink", 1 }, { "blendShape.", 2 },    { "BlendShape.Smile", -2 },
        { "blendShape.Frown", -1 }, { "blend", -2 },           { "m_BlendShapeWeights", -2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bind(c.path), c.index) << c.path;
    // The same path that binds as a float curve is refused once the flag says the curve holds
    // object references.
    GenericBinding binding;
    EXPECT_FALSE(m_Binding.GenerateBinding(core::string("blendShape.Smile"), true, binding)) << "object-reference curve";
}

TEST_F(BlendShapeBindingTest, BoundCurvesReadAndWriteTheRenderersWeights)
{
    // Bind gives 1 for "Blink", so the value written through the curve must appear in weight 1 of
    // the renderer.
    const BoundCurve curve { m_Renderer, Bind("blendShape.Blink") };
    m_Binding.SetFloatValue(curve, 42.0f);
    EXPECT_EQ(m_Renderer->GetBlendShapeWeight(1), 42.0f);
    EXPECT_EQ(m_Binding.GetFloatValue(curve), 42.0f);
    EXPECT_EQ(m_Binding.GetPPtrValue(curve), 0);
}

TEST_F(BlendShapeBindingTest, PropertyPathsAndCurveAttributesConvert)
{
    // Index -1 still maps to the bare prefix. Index 4 is one past the four channels and gives an
    // empty attribute, as does a path of another array.
    const struct
    {
        const char* path;
        const char* attribute;
    } cases[] = {
        { "m_BlendShapeWeights.Array.data[1]", "blendShape.Blink" },
        { "m_BlendShapeWeights.Array.data[-1]", "blendShape." },
        { "m_BlendShapeWeights.Array.data[4]", "" },
        { "m_Materials.Array.data[0]", "" },
    };
    for (const auto& c : cases)
        EXPECT_STREQ(m_Binding.SerializedPropertyPathToCurveAttribute(*m_Renderer, c.path).c_str(), c.attribute) << c.path;
    // The way back takes no renderer, so an index past this mesh's channels is formatted all the
    // same.
    EXPECT_STREQ(m_Binding.CurveAttributeToSerializedPath(7).c_str(), "m_BlendShapeWeights.Array.data[7]");
}

TEST(BlendShapeBindingLifetime, NoBindingWithoutTheAnimationModuleAndNoneAfterCleanUp)
{
    // Registering without the animation module leaves the getter null, and unregistering
    // afterwards must cope with there being nothing to remove.
    BlendshapePropertyBinding::Register();
    EXPECT_EQ(GetBlendshapePropertyBinding(), nullptr);
    BlendshapePropertyBinding::Unregister();
    EXPECT_EQ(GetBlendshapePropertyBinding(), nullptr);
}
} // namespace
