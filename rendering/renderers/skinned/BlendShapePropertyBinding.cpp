/*
 * Translates between animation curves and the blend-shape weights of a skinned renderer.
 * GenerateBinding turns a curve name into a hash, BindValue looks that hash up among the mesh's
 * channels and yields a channel index, and the float accessors then use the index on the renderer.
 * Two further methods convert between serialized weight paths and curve names. One shared
 * instance, held in a file-level pointer, exists between Register and Unregister.
 */
#include "rendering/renderers/skinned/BlendShapePropertyBinding.h"

#include <cstring>

#include "core/memory/MemoryManager.h"
#include "core/strings/FormatToString.h"
#include "core/strings/NumberParsing.h"
#include "core/utilities/Crc32.h"
#include "core/utilities/EngineModuleInterfaces.h"
#include "graphics/meshes/Mesh.h"
#include "rendering/renderers/skinned/SkinnedMeshRenderer.h"

namespace
{
constexpr char kCurvePrefix[] = "blendShape.";
constexpr char kPropertyPrefix[] = "m_BlendShapeWeights.Array.data[";
// sizeof counts the terminating zero, hence the minus one: "blendShape." gives 12 - 1 = 11
// characters to compare and skip.
constexpr size_t kCurvePrefixLength = sizeof(kCurvePrefix) - 1;
constexpr size_t kPropertyPrefixLength = sizeof(kPropertyPrefix) - 1;

BlendshapePropertyBinding* s_Binding = nullptr;

// Gives null for a target of another type, a renderer with no mesh or a mesh with no shapes, so
// callers need a single test. The result points into the mesh's shared data and is not owned by
// the caller.
const BlendShapeData* ShapesOf(Object& target)
{
    if (!target.Is<SkinnedMeshRenderer>())
        return nullptr;
    Mesh* mesh = static_cast<SkinnedMeshRenderer&>(target).GetMesh();
    if (mesh == nullptr || !mesh->GetSharedMeshData().HasBlendShapes())
        return nullptr;
    return mesh->GetSharedMeshData().m_Shapes;
}
} // namespace

const BlendshapePropertyBinding* GetBlendshapePropertyBinding() { return s_Binding; }

void BlendshapePropertyBinding::Register()
{
    // A repeated call keeps the existing instance.
    if (s_Binding != nullptr || GetKinetraAnimationInterface() == nullptr)
        return;
    s_Binding = VISTREL_NEW(BlendshapePropertyBinding, MemLabelIdentifier::Animation)();
}

void BlendshapePropertyBinding::Unregister()
{
    VISTREL_DELETE(s_Binding, MemLabelIdentifier::Animation);
    // Clearing the pointer lets Register create a new instance later.
    s_Binding = nullptr;
}

float BlendshapePropertyBinding::GetFloatValue(const BoundCurve& curve) const
{
    // The cast is unchecked: the curve must hold a target and index that BindValue accepted.
    return static_cast<SkinnedMeshRenderer*>(curve.targetObject)->GetBlendShapeWeight(static_cast<uint32_t>(curve.boundIndex));
}

void BlendshapePropertyBinding::SetFloatValue(const BoundCurve& curve, float value) const
{
    static_cast<SkinnedMeshRenderer*>(curve.targetObject)->SetBlendShapeWeight(static_cast<uint32_t>(curve.boundIndex), value);
}

bool BlendshapePropertyBinding::GenerateBinding(const core::string& attributePath, bool isObjectReference, GenericBinding& binding) const
{
    if (isObjectReference || attributePath.size() < kCurvePrefixLength || std::memcmp(attributePath.c_str(), kCurvePrefix, kCurvePrefixLength) != 0)
        return false;
    // Only the part after the prefix is hashed, because BindValue compares with the hash of a bare
    // channel name: "blendShape.Smile" hashes "Smile".
    binding.attribute = Crc32Finish(Crc32Update(Crc32Begin(), attributePath.c_str() + kCurvePrefixLength, attributePath.size() - kCurvePrefixLength));
    return true;
}

AnimationValueType BlendshapePropertyBinding::BindValue(Object& target, const GenericBinding& binding, int32_t& boundIndex) const
{
    const BlendShapeData* shapes = ShapesOf(target);
    if (shapes == nullptr)
        return AnimationValueType::kNone;
    for (size_t channel = 0; channel < shapes->channels.size(); ++channel)
    {
        // The first match wins if two channels share a hash; boundIndex stays untouched when none
        // matches.
        if (shapes->channels[channel].nameHash == binding.attribute)
        {
            boundIndex = static_cast<int32_t>(channel);
            return AnimationValueType::kFloat;
        }
    }
    return AnimationValueType::kNone;
}

core::string BlendshapePropertyBinding::SerializedPropertyPathToCurveAttribute(Object& target, const char* propertyPath) const
{
    if (std::strncmp(propertyPath, kPropertyPrefix, kPropertyPrefixLength) != 0)
        return core::string();
    const char* digits = propertyPath + kPropertyPrefixLength;
    const int32_t index = StringToInt(core::string_ref(digits, std::strlen(digits)));
    const BlendShapeData* shapes = ShapesOf(target);
    // With index 2, a mesh of two channels gives an empty string, while one whose third channel is
    // "Smile" gives "blendShape.Smile".
    if (shapes == nullptr || index >= static_cast<int32_t>(shapes->channels.size()))
        return core::string();
    core::string attribute(kCurvePrefix);
    // An index outside the channels (-1) names the empty channel name.
    if (index >= 0 && !shapes->channels[index].name.IsNull())
        attribute += core::string_ref(shapes->channels[index].name.c_str(), std::strlen(shapes->channels[index].name.c_str()));
    return attribute;
}

core::string BlendshapePropertyBinding::CurveAttributeToSerializedPath(int32_t boundIndex) const
{
    core::string path(kPropertyPrefix);
    // Index 3 becomes "m_BlendShapeWeights.Array.data[3]".
    path += FormatToString("%d", boundIndex);
    path += ']';
    return path;
}
