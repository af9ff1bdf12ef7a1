/*
 * Declares a reader that turns a parsed JSON tree into a `SceneDescription`, with one private
 * method for each part of the tree. Small helpers such as `Name`, `Number` and `Floats` take a
 * parent value, a key and the place of the parent, and hand the result back through an out
 * parameter. Nearly all methods return a bool, so a failure can travel up through the callers to
 * `Read`. The place string is passed down beside the value, since a JSON value does not know where
 * it sits. The message itself waits in the reader until `Error` is asked for.
 */
#pragma once
// The reader of scene descriptions, shared by the files that read its parts.

#include <rapidjson/document.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/vistrel-pack/SceneDescription.h"

namespace description_reading
{
    using Value = rapidjson::Value;

    // Reads one description; the first problem found is kept with its place.
    class DescriptionReader
    {
    public:
        // The name is kept as the prefix of the error message; the content arrives already parsed
        // through `Read`.
        explicit DescriptionReader(const std::string& fileName) : m_FileName(fileName) {}

        bool Read(const Value& root, SceneDescription& out);
        // Empty until something has failed. The reference points into the reader, so copy the text
        // if it must outlive it.
        const std::string& Error() const { return m_Error; }

    private:
        // Records a problem and returns false in every case, so a reading method can report and
        // leave in one statement, `return Fail(place, "...")`. An empty place stands for the root:
        // with the file name `a.json` and the problem `bad`, the text is `a.json: top level: bad`.
        bool Fail(const std::string& place, const std::string& problem)
        {
            // Later calls keep the first message, which is never cleared here, so a reader that
            // has failed still carries the old error if it is used again.
            if (m_Error.empty())
                m_Error = m_FileName + ": " + (place.empty() ? "top level" : place) + ": " + problem;
            return false;
        }
        // A list written in the call lives only until that call's full expression ends, so it must
        // not be stored.
        bool OnlyKeys(const Value& object, const std::string& place, std::initializer_list<const char*> keys);
        bool Object(const Value& value, const std::string& place);
        bool Name(const Value& parent, const char* key, const std::string& place, std::string& out, bool required);
        // A key of an object of names (`place`); the engine would take it only up to a NUL.
        bool KeyName(const Value& key, const std::string& place, std::string& out);
        // A required file name, relative to the description's folder and not leaving it.
        bool InputPath(const Value& parent, const char* key, const std::string& place, std::string& out);
        bool Number(const Value& parent, const char* key, const std::string& place, double low, double high, double& out);
        bool Integer(const Value& parent, const char* key, const std::string& place, int32_t low, int32_t high, int32_t& out);
        // The pointer carries no length: the caller must provide room for `count` floats.
        bool Floats(const Value& parent, const char* key, const std::string& place, float* out, unsigned count);
        const Value* Array(const Value& parent, const char* key, const std::string& place);

        bool ReadProduct(const Value& root);
        bool ReadBoot(const Value& root, SceneDescription& out);
        bool ReadTagsAndLayers(const Value& root, SceneDescription& out);
        bool ReadQuality(const Value& root, SceneDescription& out);
        bool ReadAssets(const Value& root, SceneDescription& out);
        bool ReadTexture(const Value& value, const std::string& place, TextureDescription& out);
        bool ReadMesh(const Value& value, const std::string& place, MeshDescription& out);
        bool ReadSkinnedMesh(const Value& value, const std::string& place, SkinnedMeshDescription& out);
        // Shaders and materials (ShaderDescriptionReader.cpp).
        bool ReadShaders(const Value& root, SceneDescription& out);
        bool ReadShader(const Value& value, const std::string& place, ShaderDescription& out);
        bool ReadKeywordSets(const Value& shader, const std::string& place, ShaderDescription& out);
        bool ReadShaderProperty(const Value& value, const std::string& place, ShaderPropertyDescription& out);
        bool ReadPass(const Value& value, const std::string& place, ShaderPassDescription& out);
        bool ReadTags(const Value& parent, const std::string& place, std::vector<std::pair<std::string, std::string>>& out);
        // Each choice pairs the word in the file with the number stored for it, so the engine's
        // values stay at the call that lists them.
        bool ReadChoice(const Value& parent, const char* key, const std::string& place, std::initializer_list<std::pair<const char*, int32_t>> choices,
                        int32_t& out);
        bool ReadMaterials(const Value& root, SceneDescription& out);
        bool ReadMaterial(const Value& value, const std::string& place, MaterialDescription& out);
        bool ReadMaterialValue(const Value& value, const std::string& place, MaterialValue& out);
        bool ReadScenes(const Value& root, SceneDescription& out);
        // `depth` counts the objects above the list's, 0 for a scene's own.
        bool ReadObjects(const Value& list, const std::string& place, size_t depth, std::vector<ObjectDescription>& out);
        // By the count above, the children of a scene's own object form a list at depth 1, and
        // their children one at depth 2.
        bool ReadObject(const Value& value, const std::string& place, size_t depth, ObjectDescription& out);
        bool ReadScript(const Value& value, const std::string& place, ScriptDescription& out);
        // Engine components of an object (ComponentDescriptionReader.cpp).
        bool ReadComponents(const Value& object, const std::string& place, ObjectDescription& out);
        bool ReadRenderer(const Value& value, const std::string& place, RendererDescription& out);
        // What both kinds of renderer hold: materials and shadows.
        bool ReadRendererValues(const Value& value, const std::string& place, RendererDescription& out);
        bool ReadSkinnedRenderer(const Value& value, const std::string& place, SkinnedRendererDescription& out);
        bool ReadCamera(const Value& value, const std::string& place, CameraDescription& out);
        bool ReadLight(const Value& value, const std::string& place, LightDescription& out);
        bool ReadRenderSettings(const Value& scene, const std::string& place, RenderSettingsDescription& out);
        // Absent keys leave `out` empty.
        bool OptionalNumber(const Value& parent, const char* key, const std::string& place, double low, double high, std::optional<float>& out);
        // The optional keeps an explicit false apart from a key that is not there.
        bool OptionalBool(const Value& parent, const char* key, const std::string& place, std::optional<bool>& out);
        bool OptionalFloats(const Value& parent, const char* key, const std::string& place, unsigned count, std::optional<std::vector<float>>& out);
        // `Whole` is deduced from the optional passed in. The template is only declared here, so a
        // source file that calls it needs the definition in view or an explicit instantiation
        // elsewhere.
        template<class Whole>
        bool OptionalChoice(const Value& parent, const char* key, const std::string& place,
                            std::initializer_list<std::pair<const char*, int32_t>> choices, std::optional<Whole>& out);

        std::string m_FileName;
        std::string m_Error;
        // Borrowed, not owned: the reader never deletes it, and it is null until a read sets it.
        SceneDescription* m_Out = nullptr;
    };

    // A NUL in `key` is written "\\u0000", as the file spells it.
    std::string Member(const std::string& place, std::string_view key);
    std::string Element(const std::string& place, size_t index);
}
