#pragma once
// The scene description vistrel-pack reads (JSON, laid out in README.md):
// what goes into a player data folder, checked as far as it can be without
// the engine. Everything is kept in description order.

#include <cstdint>
#include <optional>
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
        // The name of a texture, mesh, shader or material of the description, in `text`.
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

// A Camera; what is not given keeps the engine's default.
struct CameraDescription
{
    // Skybox 1, solid colour 2, depth only 3, nothing 4.
    std::optional<uint32_t> clearFlags;
    std::optional<std::vector<float>> background;
    // The graphics tier's path -1, vertex lit 0, forward 1, the deferred paths 2 and 3.
    std::optional<int32_t> renderingPath;
    std::optional<float> fieldOfView;
    std::optional<float> nearClip;
    std::optional<float> farClip;
    std::optional<bool> orthographic;
    std::optional<float> orthographicSize;
    std::optional<float> depth;
    // x, y, width, height in parts of the target.
    std::optional<std::vector<float>> viewport;
    std::optional<bool> hdr;
    std::optional<bool> msaa;
    std::string place;
};

// A realtime Light; what is not given keeps the engine's default.
struct LightDescription
{
    // Spot 0, directional 1, point 2.
    std::optional<int32_t> type;
    std::optional<std::vector<float>> color;
    std::optional<float> intensity;
    std::optional<float> range;
    std::optional<float> spotAngle;
    // None 0, hard 1, soft 2.
    std::optional<int32_t> shadows;
    std::string place;
};

// A MeshRenderer drawing the MeshFilter's mesh with materials of the description.
struct RendererDescription
{
    std::vector<std::string> materials;
    // Off 0, on 1, two-sided 2, shadows only 3.
    std::optional<uint32_t> castShadows;
    std::optional<bool> receiveShadows;
    std::string place;
};

// A SkinnedMeshRenderer: its own mesh, and bones and root bone as paths of
// objects of the scene (the object itself or ones below it).
struct SkinnedRendererDescription : RendererDescription
{
    std::string mesh;
    std::vector<std::string> bones;
    // Empty: the renderer's own Transform places it.
    std::string rootBone;
    // Weights by blend-shape name, in description order.
    std::vector<std::pair<std::string, float>> blendShapeWeights;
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
    // A mesh of the description for a MeshFilter; empty for none.
    std::string mesh;
    std::optional<RendererDescription> renderer;
    std::optional<SkinnedRendererDescription> skinnedRenderer;
    std::optional<CameraDescription> camera;
    std::optional<LightDescription> light;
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

// A strip or box along an axis, skinned to two bones, with at most one blend shape.
struct SkinnedMeshDescription
{
    // "strip" or "box".
    std::string shape;
    // x 0, y 1, z 2.
    int32_t axis = 1;
    float length = 2;
    float width = 0.5f;
    int32_t segments = 4;
    // Empty for no blend shape.
    std::string blendShape;
    // How far the blend shape moves a vertex from the axis at full weight, in parts of its distance.
    float blendShapeAmount = 1;
};

// A mesh of one of the built-in primitive shapes, or a skinned one.
struct MeshDescription
{
    std::string name;
    // Empty for a skinned mesh.
    std::string primitive;
    std::optional<SkinnedMeshDescription> skinned;
    std::string place;
};

// A fixed render-state value of a pass, as the parsed form stores it.
struct ShaderPassDescription
{
    std::string name;
    // Entry points of the GLSL source.
    std::string vertex;
    std::string fragment;
    std::vector<std::pair<std::string, std::string>> tags;
    // Off 0, front 1, back 2.
    int32_t cull = 2;
    // Comparison functions: never 1, less 2, equal 3, less or equal 4, greater 5,
    // not equal 6, greater or equal 7, always 8.
    int32_t zTest = 4;
    bool zWrite = true;
    // Bits of the colour channels written: alpha 1, blue 2, green 4, red 8.
    int32_t colorMask = 15;
    // Blend factors of colour and alpha: zero 0, one 1, destination colour 2,
    // source colour 3, one minus destination colour 4, source alpha 5, one
    // minus source colour 6, destination alpha 7, one minus destination alpha
    // 8, source alpha saturated 9, one minus source alpha 10.
    int32_t srcBlend = 1;
    int32_t dstBlend = 0;
    bool stencil = false;
    int32_t stencilRef = 0;
    int32_t stencilComp = 8;
    // Keep 0, zero 1, replace 2.
    int32_t stencilPass = 0;
    std::string place;
};

// A property a material of the shader sets, with its default.
struct ShaderPropertyDescription
{
    enum Type
    {
        kColor = 0,
        kVector = 1,
        kFloat = 2,
        kRange = 3,
        kTexture = 4,
        kInt = 5
    };
    std::string name;
    std::string description;
    Type type = kFloat;
    // Colour and vector defaults; a float's default in [0]; a range's
    // default, low and high in [0], [1], [2].
    float value[4] = { 0, 0, 0, 0 };
    // An int's default: a float holds only 24 bits of it.
    int32_t whole = 0;
    // A texture's default: "white", "black", "gray", "bump" or "red".
    std::string texture;
    std::string place;
};

// A shader from a GLSL file whose entry points are "#pragma stage(...) name"
// blocks; one variant per combination of the keyword sets' choices.
struct ShaderDescription
{
    std::string name;
    // As written: a relative path starts at the description's folder.
    std::string source;
    // The GLSL itself when it comes from the tool (the default shaders).
    std::string glsl;
    // Each set lists choices, "_" for none of them.
    std::vector<std::vector<std::string>> keywordSets;
    std::vector<ShaderPropertyDescription> properties;
    std::vector<std::pair<std::string, std::string>> tags;
    std::string fallback;
    std::vector<ShaderPassDescription> passes;
    std::string place;
};

// A value given for a material property; the shader's property says how it is stored.
struct MaterialValue
{
    enum Kind
    {
        kNumber,
        // Four numbers: a colour or a vector.
        kFour,
        kTexture
    };
    Kind kind = kNumber;
    float numbers[4] = { 0, 0, 0, 0 };
    // kNumber as written: an int property takes it whole, which a float may not hold.
    double number = 0;
    // kTexture: the texture's name (empty for none), its scale and offset.
    std::string texture;
    float scale[2] = { 1, 1 };
    float offset[2] = { 0, 0 };
};

struct MaterialDescription
{
    std::string name;
    // A shader of the description or a default one, by shader name.
    std::string shader;
    std::vector<std::string> keywords;
    std::vector<std::pair<std::string, MaterialValue>> properties;
    std::string place;
};

// A scene's environment lighting and fog; what is not given keeps the engine's default.
struct RenderSettingsDescription
{
    // From the skybox 0, three colours 1, one colour 3.
    std::optional<int32_t> ambientMode;
    std::optional<std::vector<float>> ambientSky;
    std::optional<std::vector<float>> ambientEquator;
    std::optional<std::vector<float>> ambientGround;
    std::optional<float> ambientIntensity;
    std::optional<bool> fog;
    // Linear 1, exponential 2, exponential squared 3.
    std::optional<int32_t> fogMode;
    std::optional<std::vector<float>> fogColor;
    std::optional<float> fogDensity;
    std::optional<float> fogStart;
    std::optional<float> fogEnd;
    std::string place;
};

struct SceneDescriptionScene
{
    std::string name;
    RenderSettingsDescription renderSettings;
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
    std::vector<ShaderDescription> shaders;
    std::vector<MaterialDescription> materials;
    std::vector<SceneDescriptionScene> scenes;
    // The folder of the description's file, where relative image paths start.
    std::string folder;
};

// A number an int property or script field takes: whole and within 32 bits.
bool IsWholeInt32(double number);

// Parses and checks a description; false with "<file>: <place>: <problem>"
// (or "<file>:<line>:<column>: ..." for malformed JSON) in `error`.
bool ParseSceneDescription(const std::string& json, const std::string& fileName, SceneDescription& out, std::string& error);
