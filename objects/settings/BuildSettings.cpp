#include "objects/settings/BuildSettings.h"

#include "files/serialization/GUIDSerialization.h"
#include "objects/managers/ManagerContext.h"
#include "objects/types/ObjectTransfer.h"

VISTREL_IMPLEMENT_CLASS(BuildSettings, 141, {});

namespace
{
    core::string_ref SceneNameOfPath(core::string_ref path)
    {
        const std::string_view view = path;
        size_t start = view.rfind('/');
        start = start == std::string_view::npos ? 0 : start + 1;
        size_t end = view.rfind('.');
        if (end == std::string_view::npos || end < start)
            end = view.size();
        return path.substr(start, end - start);
    }
}

BuildSettings::BuildSettings(MemLabelId label)
    : Super(label), scenes(label), enabledVRDevices(label), buildTags(label), m_Version(MemLabelIdentifier::String),
      m_Builder(MemLabelIdentifier::String)
{
    Reset();
}

void BuildSettings::Reset()
{
    scenes.clear_dealloc();
    enabledVRDevices.clear_dealloc();
    buildTags.clear_dealloc();
    buildGUID = GUID{};
    m_Version.clear();
    m_Builder.clear();
    hasPROVersion = false;
    isNoWatermarkBuild = false;
    isPrototypingBuild = false;
    isDebugBuild = false;
    usesOnMouseEvents = true;
    enableDynamicBatching = true;
    hasShadows = true;
    hasSoftShadows = true;
    hasLocalLightShadows = true;
}

template<class TransferFunction>
void BuildSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(scenes, "scenes", kAlignBytesFlag);
    transfer.Transfer(enabledVRDevices, "enabledVRDevices", kAlignBytesFlag);
    transfer.Transfer(buildTags, "buildTags", kAlignBytesFlag);
    TRANSFER(buildGUID);
    TRANSFER(hasPROVersion);
    TRANSFER(isNoWatermarkBuild);
    TRANSFER(isPrototypingBuild);
    TRANSFER(isDebugBuild);
    TRANSFER(usesOnMouseEvents);
    TRANSFER(enableDynamicBatching);
    TRANSFER(hasShadows);
    TRANSFER(hasSoftShadows);
    TRANSFER(hasLocalLightShadows);
    transfer.Align();
    transfer.Transfer(m_Version, "m_Version", kAlignBytesFlag);
    transfer.Transfer(m_Builder, "m_Builder", kAlignBytesFlag);
}

VISTREL_IMPLEMENT_TRANSFER(BuildSettings)

core::string BuildSettings::GetScenePathAt(int32_t index) const
{
    if (index < 0 || index >= GetSceneCount())
        return core::string(MemLabelIdentifier::String);
    return core::string(scenes[index], MemLabelIdentifier::String);
}

core::string BuildSettings::GetSceneNameAt(int32_t index) const
{
    if (index < 0 || index >= GetSceneCount())
        return core::string(MemLabelIdentifier::String);
    return core::string(SceneNameOfPath(scenes[index]), MemLabelIdentifier::String);
}

int32_t BuildSettings::GetSceneIndex(core::string_ref nameOrPath) const
{
    for (int32_t i = 0; i < GetSceneCount(); ++i)
    {
        if (core::string_ref(scenes[i]) == nameOrPath)
            return i;
    }
    for (int32_t i = 0; i < GetSceneCount(); ++i)
    {
        if (SceneNameOfPath(scenes[i]) == nameOrPath)
            return i;
    }
    return -1;
}

core::string BuildSettings::GetScenePath(core::string_ref nameOrPath) const
{
    return GetScenePathAt(GetSceneIndex(nameOrPath));
}

BuildSettings* GetBuildSettingsPtr()
{
    return static_cast<BuildSettings*>(ManagerContextTryGet(ManagerContext::kBuildSettings));
}

BuildSettings& GetBuildSettings()
{
    return *static_cast<BuildSettings*>(GetManagerFromContext(ManagerContext::kBuildSettings));
}
