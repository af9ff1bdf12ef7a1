#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "core/strings/StringRef.h"
#include "core/utilities/GUID.h"
#include "objects/managers/GameManager.h"

// What the build was made with: its scenes, edition and feature switches,
// tags and identity. Held in slot 10 of the global manager context.
class BuildSettings : public GlobalGameManager
{
    VISTREL_CLASS(BuildSettings, GlobalGameManager)
    VISTREL_DECLARE_TRANSFER
public:
    explicit BuildSettings(MemLabelId label);

    void Reset() override;

    int32_t GetSceneCount() const { return static_cast<int32_t>(scenes.size()); }
    // The scene's path; empty for an index outside the list.
    core::string GetScenePathAt(int32_t index) const;
    // A scene's name is its path's last component without the extension.
    core::string GetSceneNameAt(int32_t index) const;
    // The build index of the scene with that path or that name; -1 when the
    // build has no such scene.
    int32_t GetSceneIndex(core::string_ref nameOrPath) const;
    // The path of the scene with that name or path; empty when absent.
    core::string GetScenePath(core::string_ref nameOrPath) const;

    dynamic_array<core::string> scenes;
    dynamic_array<core::string> enabledVRDevices;
    dynamic_array<core::string> buildTags;
    GUID buildGUID;
    core::string m_Version;
    core::string m_Builder;
    // Edition.
    bool hasPROVersion;
    bool isNoWatermarkBuild;
    bool isPrototypingBuild;
    bool isDebugBuild;
    // Features the build kept.
    bool usesOnMouseEvents;
    bool enableDynamicBatching;
    bool hasShadows;
    bool hasSoftShadows;
    bool hasLocalLightShadows;
};

// The build settings of the manager context; the pointer form is null while
// they are not loaded.
BuildSettings* GetBuildSettingsPtr();
BuildSettings& GetBuildSettings();
