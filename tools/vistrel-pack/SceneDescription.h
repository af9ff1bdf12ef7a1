#pragma once
// The scene description vistrel-pack reads (JSON, laid out in README.md):
// what goes into a player data folder, checked as far as it can be without
// the engine. Everything is kept in description order.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A value given for a script field; the field's own type says how it is stored.
struct FieldValue
{
    enum Kind
    {
        kNumber,
        kBool,
        kText,
        // The name of a texture or mesh of the description, in `text`.
        kAsset
    };
    Kind kind = kNumber;
    double number = 0;
    bool flag = false;
    std::string text;
};

struct ScriptDescription
{
    std::string className;
    std::string nameSpace;
    std::string assembly;
    std::vector<std::pair<std::string, FieldValue>> fields;
    // Where the script stands in the description, for error messages.
    std::string place;
};

struct ObjectDescription
{
    std::string name;
    std::string tag;
    // A layer name, or empty for the layer number.
    std::string layerName;
    int32_t layer = 0;
    bool active = true;
    float position[3] = { 0, 0, 0 };
    float rotation[4] = { 0, 0, 0, 1 };
    float scale[3] = { 1, 1, 1 };
    std::vector<ScriptDescription> scripts;
    std::vector<ObjectDescription> children;
    std::string place;
};

// A texture decoded from a PNG or JPEG file.
struct TextureDescription
{
    enum Usage
    {
        kColor,
        kData,
        kNormalMap
    };
    std::string name;
    // As written: relative paths start at the description's folder.
    std::string image;
    // 0 keeps the image's own format (5 for PNG, 3 for JPEG); 4 asks for RGBA32.
    int32_t format = 0;
    bool mipChain = true;
    Usage usage = kColor;
    std::string place;
};

// A mesh of one of the built-in primitive shapes.
struct MeshDescription
{
    std::string name;
    std::string primitive;
    std::string place;
};

struct SceneDescriptionScene
{
    std::string name;
    std::vector<ObjectDescription> objects;
};

struct QualityLevelDescription
{
    std::string name;
    int32_t pixelLightCount = 4;
    float shadowDistance = 150.0f;
    int32_t antiAliasing = 0;
    int32_t vSyncCount = 1;
};

struct SceneDescription
{
    std::string companyName;
    std::string productName;
    std::vector<std::pair<std::string, std::string>> boot;
    std::vector<std::string> tags;
    std::vector<std::pair<int32_t, std::string>> layers;
    std::vector<QualityLevelDescription> qualityLevels;
    int32_t currentQualityLevel = 0;
    std::vector<TextureDescription> textures;
    std::vector<MeshDescription> meshes;
    std::vector<SceneDescriptionScene> scenes;
    // The folder of the description's file, where relative image paths start.
    std::string folder;
};

// Parses and checks a description; false with "<file>: <place>: <problem>"
// (or "<file>:<line>:<column>: ..." for malformed JSON) in `error`.
bool ParseSceneDescription(const std::string& json, const std::string& fileName, SceneDescription& out, std::string& error);
