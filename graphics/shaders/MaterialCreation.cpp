// How materials come into being: created for a shader, copied from another,
// instantiated for one renderer, and the builtin materials made on demand.
#include <cstring>

#include "core/log/Log.h"
#include "core/utilities/GlobalCallbacks.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/MaterialBuiltData.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderNameRegistry.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "objects/managers/ManagerContext.h"
#include "objects/types/ObjectLog.h"

namespace
{
// Cached by instance id, so a destroyed builtin material is made again instead of dangling.
struct BuiltinMaterialIds
{
    // In each field 0 means not made yet; BuiltinMaterial and GetMissingMaterial skip the lookup
    // for it.
    int32_t standard = 0;
    int32_t particle = 0;
    int32_t line = 0;
    int32_t stencilWrite = 0;
    int32_t missing = 0;
};
BuiltinMaterialIds s_Builtin;
RenderPipelineDefaultMaterialHook s_RenderPipelineDefaultMaterial = nullptr;

// Handed to the hook as a plain int32_t, so these numbers must match what the installed hook
// expects.
enum RenderPipelineMaterialKind : int32_t
{
    kPipelineDefaultMaterial = 0,
    kPipelineParticleMaterial = 1,
    kPipelineLineMaterial = 2,
};

Material* NewHiddenMaterialWithoutShader()
{
    Material* material = Material::NewMaterialObject(MemLabelId::BaseObject);
    material->SetHideFlags(Material::kBuiltinHideFlags);
    return material;
}

// The cached material of that shader name, made for the error shader when the name is not registered.
Material* BuiltinMaterial(int32_t& cachedId, const char* shaderName)
{
    // Two cases lead to a new material: an id of 0, and an id whose object no longer resolves to a
    // Material.
    if (Material* cached = cachedId != 0 ? dynamic_instanceID_cast<Material>(cachedId) : nullptr)
        return cached;
    const ShaderNameRegistry* registry = GetShaderNameRegistry();
    Shader* shader = registry != nullptr ? registry->FindShader(shaderName, std::strlen(shaderName)) : nullptr;
    if (shader == nullptr)
        shader = Shader::GetErrorShader();
    Material* material = shader != nullptr ? Material::CreateMaterial(*shader, Material::kBuiltinHideFlags) : NewHiddenMaterialWithoutShader();
    cachedId = material->GetInstanceID();
    return material;
}

// The pipeline is asked on every call and its answer is not cached, so a changed hook takes effect
// at the next call and the builtin is made only when needed.
Material* PipelineOrBuiltin(int32_t kind, int32_t& cachedId, const char* shaderName)
{
    if (Material* pipeline = GetRenderPipelineDefaultMaterial(kind))
        return pipeline;
    return BuiltinMaterial(cachedId, shaderName);
}
} // namespace

// Passing null removes the hook; GetRenderPipelineDefaultMaterial then answers null and its
// callers fall back to the builtin materials.
void SetRenderPipelineDefaultMaterialHook(RenderPipelineDefaultMaterialHook hook)
{
    s_RenderPipelineDefaultMaterial = hook;
}

Material* GetRenderPipelineDefaultMaterial(int32_t kind)
{
    // No managed render pipeline yet: it has no default materials.
    return s_RenderPipelineDefaultMaterial != nullptr ? s_RenderPipelineDefaultMaterial(kind) : nullptr;
}

// The common start of the creation paths here. The object is reset and awakened before it is
// returned, so callers set name, shader and properties on a finished default state that neither
// step overwrites afterwards.
Material* Material::NewMaterialObject(MemLabelId label)
{
    Object* object = Object::CreateOfType(Material::GetTypeInfo(), &Material::GetTypeInfo(), 0, label, kCreateObjectDefault);
    Material* material = static_cast<Material*>(object);
    material->Reset();
    material->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return material;
}

// The shader is bound and its id stored before the last two steps, because ValidateKeywords sorts
// names by the shader's keyword space and the property build needs to know the shader.
Material* Material::CreateMaterial(Shader& shader, uint32_t hideFlags)
{
    Material* material = NewMaterialObject(MemLabelId::BaseObject);
    material->SetHideFlags(hideFlags);
    material->SetName(shader.GetName());
    material->RebindSharedShader(&shader);
    material->m_Shader = shader.GetInstanceID();
    material->ValidateKeywords();
    material->EnsurePropertiesBuilt();
    return material;
}

// Unlike InstantiateForRenderer this sets no m_OwnerRenderer. The saved values go in before the
// build, and the settings come last, since CopySettingsFrom works on built data and replaces the
// keyword lists.
Material* Material::CreateMaterialCopy(Material& source, uint32_t hideFlags)
{
    Material* material = NewMaterialObject(MemLabelId::BaseObject);
    material->SetHideFlags(hideFlags);
    material->SetName(source.GetName());
    material->RebindSharedShader(source.GetShaderIfLoaded());
    // A shader not loaded yet stays named, so the copy builds for it once it is.
    material->m_Shader = source.m_Shader;
    material->m_SavedProperties.AddMissingFrom(source.m_SavedProperties);
    material->ValidateKeywords();
    material->EnsurePropertiesBuilt();
    material->CopySettingsFrom(source);
    return material;
}

// Copies keywords, render settings, tags and disabled passes, but no property values; both
// creation paths that call this transfer m_SavedProperties themselves.
void Material::CopySettingsFrom(Material& source)
{
    if (NeedsBuild())
        EnsurePropertiesBuilt();
    if (&source != this)
    {
        // Ends a pending rebuild of the valid list. Left pending, the next settle would overwrite
        // the names copied below with those of this material's old state.
        SettleValidKeywords();
        m_ValidKeywords = source.GetValidKeywords();
        m_InvalidKeywords = source.GetInvalidKeywords();
        // These changes were queued against the list just replaced; kept, they would be applied to
        // the source's names.
        m_InvalidKeywordChanges.clear();
    }
    m_EnableInstancingVariants = source.m_EnableInstancingVariants;
    m_DoubleSidedGI = source.m_DoubleSidedGI;
    m_CustomRenderQueue = source.m_CustomRenderQueue;
    m_LightmapFlags = source.m_LightmapFlags;
    SharedMaterialData& data = UnshareAndMark();
    if (const SharedMaterialData* other = source.m_SharedMaterialData)
    {
        if (other != &data)
        {
            data.overrideTags = other->overrideTags;
            data.disabledPasses = other->disabledPasses;
        }
        data.SetFlag(SharedMaterialData::kInstancingVariants, other->HasFlag(SharedMaterialData::kInstancingVariants));
    }
    // An owner already set is kept, which is why InstantiateForRenderer sets the new owner before
    // it calls this.
    if (data.owner == 0)
        data.owner = GetInstanceID();
    // The names were valid for the source's shader. Sorting them again moves those this material's
    // shader does not know to the invalid list and rebuilds the keyword state from the rest.
    ValidateKeywords();
}

// A null source is replaced by the pipeline's default material, then by the builtin one. The
// result is a material that belongs to the renderer, with its own shared data block.
Material* Material::InstantiateForRenderer(Material* source, const Object& renderer, uint32_t quiet)
{
    if (source == nullptr)
        source = GetRenderPipelineDefaultMaterial(kPipelineDefaultMaterial);
    if (source == nullptr)
        source = GetBuiltinDefaultMaterial();
    // Makes repeated calls cheap: the first call turns "Rock" into "Rock (Instance)", and a second
    // call given that instance returns it instead of making "Rock (Instance) (Instance)".
    if (source->m_OwnerRenderer == renderer.GetInstanceID())
        return source;
    // Only bit 0 of quiet suppresses the message. The instance is made either way.
    if ((quiet & 1) == 0 && !IsWorldPlaying())
        LogWithContext("Instantiating material due to calling renderer.material during edit mode. This will leak materials into the "
                       "scene. You most likely want to use renderer.sharedMaterial instead.",
                       kLogError, renderer);
    // Built before copying, so the instance takes over finished data rather than each instance
    // having to build its own.
    if (source->NeedsBuild())
        source->EnsurePropertiesBuilt();

    Material* instance = NewMaterialObject(MemLabelId::BaseObject);
    instance->SetName((core::string(source->GetName()) + " (Instance)").c_str());
    instance->m_Shader = source->m_Shader;
    instance->m_OwnerRenderer = renderer.GetInstanceID();
    if (source->m_SharedMaterialData != nullptr)
    {
        // The constant buffer goes first, while the block it was made with is still attached; then
        // the block from creation gives up its reference and a copy of the source's block takes
        // its place.
        instance->ReleaseConstantBuffer();
        instance->m_SharedMaterialData->Release();
        instance->m_SharedMaterialData = VISTREL_NEW(SharedMaterialData, MemLabelId::Material)(*source->m_SharedMaterialData);
        // The copied block still carries the source's owner, and CopySettingsFrom fills in an
        // owner only where it is 0.
        instance->m_SharedMaterialData->owner = instance->GetInstanceID();
    }
    instance->CopySettingsFrom(*source);
    // A plain assignment, so the instance ends with exactly the source's saved entries, whatever
    // the steps above added.
    instance->m_SavedProperties = source->m_SavedProperties;
    return instance;
}

Material* Material::GetDefaultMaterial()
{
    if (Material* pipeline = GetRenderPipelineDefaultMaterial(kPipelineDefaultMaterial))
        return pipeline;
    return GetBuiltinDefaultMaterial();
}

Material* Material::GetBuiltinDefaultMaterial()
{
    return BuiltinMaterial(s_Builtin.standard, "Standard");
}

Material* Material::GetDefaultParticleMaterial()
{
    return PipelineOrBuiltin(kPipelineParticleMaterial, s_Builtin.particle, "Particles/Standard Unlit");
}

Material* Material::GetDefaultLineMaterial()
{
    return PipelineOrBuiltin(kPipelineLineMaterial, s_Builtin.line, "Legacy Shaders/Particles/Alpha Blended Premultiply");
}

Material* Material::GetStencilWriteMaterial()
{
    return BuiltinMaterial(s_Builtin.stencilWrite, "Hidden/Internal-StencilWrite");
}

void Material::CreateMissingMaterial()
{
    s_Builtin.missing = NewHiddenMaterialWithoutShader()->GetInstanceID();
}

Material* Material::GetMissingMaterial()
{
    // Made at graphics start-up; made here when asked for earlier or after it was destroyed.
    if (Material* cached = s_Builtin.missing != 0 ? dynamic_instanceID_cast<Material>(s_Builtin.missing) : nullptr)
        return cached;
    CreateMissingMaterial();
    return dynamic_instanceID_cast<Material>(s_Builtin.missing);
}

void Material::InitializeClass()
{
    GetGlobalCallbacks().initializedEngineGraphics.Register(&Material::CreateMissingMaterial);
}

// Unregisters the same function InitializeClass registered. Zeroing the ids only forgets the
// builtin materials, so the next request makes new ones; nothing is destroyed here.
void Material::CleanupClass()
{
    GetGlobalCallbacks().initializedEngineGraphics.Unregister(&Material::CreateMissingMaterial);
    s_Builtin = BuiltinMaterialIds();
}

namespace
{
// The list is gathered before the first visit, so materials created by a visit are not visited in
// the same pass.
template<class Visit>
void ForEachMaterial(Visit visit)
{
    dynamic_array<Object*> materials(MemLabelId::TempAlloc);
    Object::FindObjectsOfType(Material::GetTypeInfo(), materials, false);
    for (Object* object : materials)
        visit(*static_cast<Material*>(object));
}
} // namespace

// Moves every material still using the shader to the error shader. m_Shader is left alone, so the
// material still names the shader it was made for.
void Material::OnShaderDestroyed(Shader& shader)
{
    // Looked up for the first material that needs it: most shaders go with none.
    Shader* error = nullptr;
    // Separate from the pointer because the lookup may yield null, which must also count as done.
    bool errorLookedUp = false;
    ForEachMaterial([&shader, &error, &errorLookedUp](Material& material) {
        if (material.m_SharedMaterialData == nullptr || material.m_SharedMaterialData->shader != &shader)
            return;
        if (!errorLookedUp)
            error = Shader::GetErrorShader();
        errorLookedUp = true;
        // The names are read from the keyword state by way of the old shader's space, so they must
        // be settled before SetShader changes the block.
        material.SettleValidKeywords();
        // When the error shader itself is the one destroyed, the block gets null rather than a
        // pointer to it.
        material.UnshareMaterialData().SetShader(error != &shader ? error : nullptr, true);
        material.ReleaseConstantBuffer();
    });
}

void Material::ReleaseAllConstantBuffers()
{
    ForEachMaterial([](Material& material) {
        if (material.m_SharedMaterialData == nullptr)
            return;
        // Marked, so the next acquire builds the buffer again where the shader still batches.
        material.UnshareAndMark();
        material.ReleaseConstantBuffer();
    });
}
