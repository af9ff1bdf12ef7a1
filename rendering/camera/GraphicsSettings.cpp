/*
 * Holds the project's graphics configuration at run time: its reset values, lookups by feature and
 * tier, the light options and a registry of render pipeline settings by name. Work that belongs to
 * other subsystems, such as recomputing lights or finding a pipeline's default material, goes
 * through a shared table of function pointers. Objects are kept as instance ids and resolved when
 * asked for, which may load them. The registry owns a heap copy of each name, so
 * StoreRenderPipeline, UnregisterRenderPipeline and ClearRenderPipelines must keep allocation and
 * freeing in step.
 */
#include "rendering/camera/GraphicsSettings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/shaders/Shader.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/QualitySettings.h"
#include "objects/types/ClassRegistration.h"
#include "objects/types/Object.h"
#include "rendering/camera/CameraManager.h"

// The class start-up owns the camera manager's lifetime.
VISTREL_IMPLEMENT_CLASS(GraphicsSettings, 30, { .initialize = &CreateCameraManager, .cleanup = &DestroyCameraManager });

namespace
{
    // The table stores pointers, so an id travels as one. Going through intptr_t keeps the sign,
    // so a negative id such as -12 comes back from IDOf unchanged.
    void* StoredID(int32_t instanceID) { return reinterpret_cast<void*>(static_cast<intptr_t>(instanceID)); }
    int32_t IDOf(void* stored) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(stored)); }

    // Tries the objects already in memory before loading by id. Id 0 means "no object" and skips
    // both steps.
    Object* ResolveObject(int32_t instanceID)
    {
        if (instanceID == 0)
            return nullptr;
        if (Object* object = Object::IDToPointer(instanceID))
            return object;
        return Object::LoadByInstanceID(instanceID);
    }
}

// The one table all callers share; it is created on first use, so subsystems may fill their slots
// at any point in start-up.
GraphicsSettingsHooks& GetGraphicsSettingsHooks()
{
    static GraphicsSettingsHooks hooks;
    return hooks;
}

GraphicsSettings::GraphicsSettings(MemLabelId label)
    : Super(label)
    , m_AlwaysIncludedShaders(MemLabelId::Renderer)
    , m_PreloadedShaders(MemLabelId::Renderer)
    , m_ShaderDefinesPerShaderCompiler(MemLabelId::DynamicArray)
    , m_SRPDefaultSettings(label)
{
}

GraphicsSettings::~GraphicsSettings()
{
    // The names are separate allocations that the table does not free, so they have to go before
    // the member is destroyed.
    ClearRenderPipelines();
}

void GraphicsSettings::Reset()
{
    // Switches each feature back to its built-in mode; the shader ids stay as they are.
    for (BuiltinShaderSettings* settings : { &m_Deferred, &m_DeferredReflections, &m_ScreenSpaceShadows, &m_LegacyDeferred,
                                             &m_MotionVectors, &m_DepthNormals, &m_LightHalo, &m_LensFlare })
        settings->mode = 1;
    m_PreloadedShaders.clear_dealloc();
    // Goes with the emptied list: a position left over from the old one would skip the first
    // entries of a new list.
    m_PreloadPosition = 0;
    m_PreloadShadersBatchTimeLimit = -1;
    for (TierGraphicsSettings& tier : m_TierSettings)
        tier = TierGraphicsSettings{};
    m_TransparencySortMode = 0;
    m_TransparencySortAxis = Vector3f(0, 0, 1);
    m_LightsUseLinearIntensity = false;
    m_LightsUseColorTemperature = false;
    m_LogWhenShaderIsCompiled = false;
    m_LightFlag = false;
    m_CustomRenderTextureFlag = false;
}

const BuiltinShaderSettings& GraphicsSettings::GetBuiltinShaderSettings(int32_t type) const
{
    switch (type)
    {
        case kDeferredReflections: return m_DeferredReflections;
        case kLegacyDeferredLighting: return m_LegacyDeferred;
        case kScreenSpaceShadows: return m_ScreenSpaceShadows;
        case kDepthNormals: return m_DepthNormals;
        case kMotionVectors: return m_MotionVectors;
        case kLightHalo: return m_LightHalo;
        case kLensFlare: return m_LensFlare;
        // Serves deferred shading, which has no case of its own, and also any value outside the
        // enum, so the returned reference is valid for each input.
        default: return m_Deferred;
    }
}

Shader* GraphicsSettings::GetEnabledBuiltinShader(int32_t type) const
{
    const BuiltinShaderSettings& builtin = GetBuiltinShaderSettings(type);
    // Mode 0 or id 0 gives null before any lookup by id is attempted.
    return builtin.mode != 0 && builtin.shader != 0 ? dynamic_instanceID_cast<Shader>(builtin.shader) : nullptr;
}

const TierGraphicsSettings& GraphicsSettings::GetTierSettings(int32_t tier) const
{
    // For example, tier -1 reads row 0 and tier 7 reads row 2.
    return m_TierSettings[std::clamp(tier, 0, kTierCount - 1)];
}

TierGraphicsSettings& GraphicsSettings::GetTierSettings(int32_t tier)
{
    return m_TierSettings[std::clamp(tier, 0, kTierCount - 1)];
}

bool GraphicsSettings::HasShaderDefine(int32_t tier, int32_t define) const
{
    // Unlike GetTierSettings this does not clamp: an unknown tier or a define beyond the 64 stored
    // bits counts as not set.
    if (tier < 0 || tier >= kTierCount || define < 0 || define >= 64)
        return false;
    // Define 37 is found in word 1 (37 / 32) at bit 5 (37 % 32).
    return (m_CurrentPlatformDefines.defines[tier][define / 32] >> (define % 32) & 1u) != 0;
}

int32_t GraphicsSettings::GetDefaultSpriteMaterialID(bool none) const
{
    if (none)
        return 0;
    const GraphicsSettingsHooks& hooks = GetGraphicsSettingsHooks();
    constexpr int32_t kDefault2DMaterial = 7;
    // The active pipeline's material is preferred; 0 from the hook, or no hook, falls back to the
    // project's sprite material.
    const int32_t pipelineMaterial = hooks.renderPipelineDefaultMaterial != nullptr ? hooks.renderPipelineDefaultMaterial(kDefault2DMaterial) : 0;
    return pipelineMaterial != 0 ? pipelineMaterial : m_SpritesDefaultMaterial;
}

void GraphicsSettings::SetLightsUseLinearIntensity(bool use)
{
    // Recomputing touches all lights, so setting the same value again does nothing. The transfer
    // code relies on this comparison to notice a changed option.
    if (use == m_LightsUseLinearIntensity)
        return;
    m_LightsUseLinearIntensity = use;
    RecalculateLights();
}

void GraphicsSettings::SetLightsUseColorTemperature(bool use)
{
    if (use == m_LightsUseColorTemperature)
        return;
    m_LightsUseColorTemperature = use;
    RecalculateLights();
}

// Both light setters end here after storing their flag, but the hook is handed just the
// linear-intensity one, whichever option changed.
void GraphicsSettings::RecalculateLights()
{
    if (auto recalculate = GetGraphicsSettingsHooks().recalculateLights)
        recalculate(m_LightsUseLinearIntensity);
    else
        LogFormat(kLogMessage, "GraphicsSettings: no light code installed; lights keep their colours");
}

void GraphicsSettings::StoreRenderPipeline(const char* name, int32_t instanceID)
{
    auto found = m_SRPDefaultSettings.find(name);
    // A known name gets a new id and keeps its key, so there is no second allocation and no
    // duplicate entry.
    if (found != m_SRPDefaultSettings.end())
    {
        found->value = StoredID(instanceID);
        return;
    }
    // The table keeps the key pointer: the entry owns a copy of the name.
    const size_t length = std::strlen(name);
    char* key = static_cast<char*>(VISTREL_MALLOC(MemLabelId::String, length + 1));
    // The extra byte carries the terminating zero, which later string lookups need.
    std::memcpy(key, name, length + 1);
    m_SRPDefaultSettings.insert_unique(key, StoredID(instanceID));
}

void GraphicsSettings::RegisterRenderPipeline(const char* name, const Object* settings)
{
    // A null object is ignored and does not remove an earlier registration;
    // UnregisterRenderPipeline does that.
    if (settings == nullptr)
        return;
    StoreRenderPipeline(name, settings->GetInstanceID());
}

void GraphicsSettings::UnregisterRenderPipeline(const char* name)
{
    auto found = m_SRPDefaultSettings.find(name);
    if (found == m_SRPDefaultSettings.end())
        return;
    // The key pointer is saved before the erase because the entry is gone afterwards, and freed
    // after it because the erase still searches by name.
    const char* key = found->key;
    m_SRPDefaultSettings.erase(name);
    VISTREL_FREE(MemLabelId::String, const_cast<char*>(key));
}

// Null covers an unknown name, a stored id of 0 and an object that cannot be loaded. The cast
// allows the lookup from a const method; the table itself is not changed.
Object* GraphicsSettings::GetSettingsForRenderPipeline(const char* name) const
{
    auto& table = const_cast<OpenHashTable<openhash::NameKeys>&>(m_SRPDefaultSettings);
    auto found = table.find(name);
    return found == table.end() ? nullptr : ResolveObject(IDOf(found->value));
}

int32_t GraphicsSettings::GetRenderPipelineCount() const
{
    return static_cast<int32_t>(m_SRPDefaultSettings.size());
}

void GraphicsSettings::ClearRenderPipelines()
{
    // Runs before the clear, since the slots hold the remaining pointers to these names.
    for (auto& slot : m_SRPDefaultSettings)
        VISTREL_FREE(MemLabelId::String, const_cast<char*>(slot.key));
    m_SRPDefaultSettings.clear();
}

GraphicsSettings* GetGraphicsSettingsIfExists()
{
    return static_cast<GraphicsSettings*>(ManagerContextTryGet(ManagerContext::kGraphicsSettings));
}

GraphicsSettings& GetGraphicsSettings()
{
    // Dereferenced without a check, so this is for code that runs once the manager exists; earlier
    // code uses GetGraphicsSettingsIfExists.
    return *GetGraphicsSettingsIfExists();
}

int32_t GetActiveRenderPipelineAssetID(const GraphicsSettings& settings)
{
    if (const QualitySettings* quality = GetQualitySettingsPtr())
    {
        const int32_t levelPipeline = quality->GetCurrent().customRenderPipeline;
        // A level's asset counts only if it resolves, which may load it here. The fallback below
        // is returned unchecked and can be 0.
        if (levelPipeline != 0 && ResolveObject(levelPipeline) != nullptr)
            return levelPipeline;
    }
    return settings.m_CustomRenderPipeline;
}
