#pragma once
// What a material folder holds: "material.json" with its scene and views, and
// the dress and face-shape files a view names; the records they are read
// into; and the commands that turn one view configuration into engine state.

#include <cstdint>
#include <string>
#include <vector>

#include "extension/material/ConfigDocument.h"

class MaterialController;

struct EffectParams : ConfigRecord
{
    std::string path;
    int32_t rotation = 0;
    int64_t color = 0;
    int64_t startColor = 0;
    int64_t endColor = 0;
    float scale = 0;
    float intensity = 0;
    float speed = 0;
    float size = 0;
    float range = 0;
    std::string text;
    std::string font;  // no member of the file fills it
    int32_t animation = 0;

    void read(const ConfigNode& node) override;
};

struct EffectEntry : ConfigRecord
{
    int32_t effectId = 0;
    EffectParams param;

    void read(const ConfigNode& node) override;
};

struct SegmentConfig : ConfigRecord
{
    std::string name;
    EffectParams param;
    bool gyro = false;

    void read(const ConfigNode& node) override;
};

// Without the member in the file: type and view mode -1.
struct AvatarConfig : ConfigRecord
{
    int32_t type = -1;
    std::string name;
    int32_t viewMode = -1;
    int32_t drive = 0;
    std::string dress;
    std::string faceshape;

    void read(const ConfigNode& node) override;
};

struct ViewConfig : ConfigRecord
{
    bool sceneVideo = false;
    int32_t width = 0;
    int32_t height = 0;
    AvatarConfig avatar;
    SegmentConfig segment;
    std::vector<EffectEntry> effects;

    void read(const ConfigNode& node) override;
};

// Without the member in the file: quality -1.
struct MaterialScene : ConfigRecord
{
    int32_t sceneId = 0;
    int32_t quality = -1;
    bool counter = false;
    std::string action;
    std::string user;
    std::vector<ViewConfig> views;

    void read(const ConfigNode& node) override;
};

struct MaterialInfo : ConfigRecord
{
    std::string materialId;
    std::string version;
    float aspect = 0;
    MaterialScene scene;

    void read(const ConfigNode& node) override;
};

struct DressAsset : ConfigRecord
{
    std::string name;
    int32_t id = 0;

    void read(const ConfigNode& node) override;
};

struct DressConfig : ConfigRecord
{
    std::string avatar;
    std::vector<DressAsset> assets;

    void read(const ConfigNode& node) override;
};

struct FaceShapeArea : ConfigRecord
{
    std::string name;
    std::string desc;
    int32_t intensity = 0;

    void read(const ConfigNode& node) override;
};

struct FaceShapeConfig : ConfigRecord
{
    std::string avatar;
    std::vector<FaceShapeArea> areas;

    void read(const ConfigNode& node) override;
};

MaterialInfo readMaterialInfo(const ConfigNode& root);
DressConfig readDressConfig(const ConfigNode& root);
FaceShapeConfig readFaceShapeConfig(const ConfigNode& root);

// The "addSceneView" text for a view.
std::string buildAddSceneView(const ViewConfig& view, int64_t viewId);
// Queues the configuration commands and log lines of one view; the controller's material lock is held.
void applyViewConfiguration(MaterialController& controller, const ViewConfig& view, int64_t viewId);
// `name` under `folder`, a "/" between them when the folder has none at its end.
std::string joinPath(const std::string& folder, const std::string& name);
