/*
 * Turns the text of a description into a SceneDescription and stops at the first problem.
 * ParseSceneDescription parses the JSON into a rapidjson document, then DescriptionReader walks
 * that document section by section, filling `out` as it goes. A place such as
 * "scenes[0].objects[2]" is passed down with each value, so that a failure deep inside names its
 * spot. Most readers return false after recording a problem, which ends the && chains above them;
 * Array signals it with null. A missing optional key leaves the target's default untouched, so
 * callers set defaults before they read.
 */
#include "tools/vistrel-pack/SceneDescription.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <set>

#include "sdk/apple/foundation/JSONDocumentFromText.h"
#include "tools/vistrel-pack/DescriptionReader.h"

namespace description_reading
{
    // Member("scenes[0]", "name") gives "scenes[0].name", and with an empty place just "name". A
    // NUL, which a JSON key can hold as an escape, is spelt out so that it shows in the message.
    std::string Member(const std::string& place, std::string_view key)
    {
        std::string named = place.empty() ? std::string() : place + ".";
        for (const char c : key)
            named += c == '\0' ? std::string_view("\\u0000") : std::string_view(&c, 1);
        return named;
    }

    // Counts from zero, as the array does: Element("tags", 2) gives "tags[2]".
    std::string Element(const std::string& place, size_t index)
    {
        return place + "[" + std::to_string(index) + "]";
    }

    namespace
    {
        // Counts levels from the scene's own list at depth 0, so objects may stand at depths 0 to
        // 999; an empty list at depth 1000 still passes.
        constexpr size_t kMaxObjectDepth = 1000;

        // The bounds a value must lie within, as the description would write them.
        template <class Number>
        std::string OutOfRange(Number low, Number high)
        {
            // to_chars writes the shortest text that reads back as the same number, independent of
            // the locale. 32 characters hold the longest such double as well as an int32, so the
            // result's error code is not needed.
            const auto text = [](Number value) {
                char buffer[32];
                return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
            };
            // Equal bounds leave a single choice, which reads better as such: 4 to 4 gives "must
            // be 4", 0 to 64 gives "from 0 to 64".
            return "out of range: " + (low == high ? "must be " + text(low) : "from " + text(low) + " to " + text(high));
        }
    }

    // Fail records the problem and yields false, so `check || Fail(...)` is true when the check
    // holds. The readers below build on this form, and call Object before any member lookup, which
    // rapidjson allows on objects only.
    bool DescriptionReader::Object(const Value& value, const std::string& place)
    {
        return value.IsObject() || Fail(place, "expected an object");
    }

    // Needs a value already known to be an object. Refusing unknown keys turns a misspelt optional
    // key into an error; otherwise it would look like a missing one and silently leave the
    // default.
    bool DescriptionReader::OnlyKeys(const Value& object, const std::string& place, std::initializer_list<const char*> keys)
    {
        std::set<std::string> seen;
        for (const auto& member : object.GetObject())
        {
            // Built with its length: cut at a NUL, a key "name\0x" would pass for "name".
            const std::string key(member.name.GetString(), member.name.GetStringLength());
            bool known = false;
            for (const char* allowed : keys)
                known = known || key == allowed;
            if (!known)
                return Fail(Member(place, key), "unknown key");
            // rapidjson keeps both members of a repeated key and FindMember answers with the
            // first, so the second value would be lost without a word.
            if (!seen.insert(key).second)
                return Fail(Member(place, key), "given twice");
        }
        return true;
    }

    // A missing optional key leaves `out` as the caller set it, which is how defaults such as the
    // texture usage "color" survive. An optional key given as "" is accepted and replaces the
    // default; a required one must hold text.
    bool DescriptionReader::Name(const Value& parent, const char* key, const std::string& place, std::string& out, bool required)
    {
        const auto found = parent.FindMember(key);
        if (found == parent.MemberEnd())
            return !required || Fail(Member(place, key), "missing");
        if (!found->value.IsString())
            return Fail(Member(place, key), "expected a string");
        out.assign(found->value.GetString(), found->value.GetStringLength());
        if (out.empty() && required)
            return Fail(Member(place, key), "must not be empty");
        // Names are passed on as C strings in places, where a NUL would cut them short and could
        // make two different names equal.
        if (out.find('\0') != std::string::npos)
            return Fail(Member(place, key), "must not hold a NUL character");
        return true;
    }

    // Judged on the text alone, without touching the disk. "a/../b.png" normalises to "b.png" and
    // passes; "a/../../b.png" normalises to "../b.png" and is refused, as is a path with a root.
    // `out` keeps the spelling of the description, not the normalised one.
    bool DescriptionReader::InputPath(const Value& parent, const char* key, const std::string& place, std::string& out)
    {
        if (!Name(parent, key, place, out, true))
            return false;
        const std::filesystem::path path(out);
        const std::filesystem::path normal = path.lexically_normal();
        if (path.has_root_path() || (!normal.empty() && *normal.begin() == ".."))
            return Fail(Member(place, key), "must be a path inside the description's folder");
        return true;
    }

    // For keys the description chooses freely, where OnlyKeys cannot help. An empty key passes;
    // only a NUL is refused.
    bool DescriptionReader::KeyName(const Value& key, const std::string& place, std::string& out)
    {
        out.assign(key.GetString(), key.GetStringLength());
        return out.find('\0') == std::string::npos || Fail(place, "a name must not hold a NUL character");
    }

    // Both bounds are allowed values. `out` is written only after the checks, so a missing or
    // refused number leaves it alone.
    bool DescriptionReader::Number(const Value& parent, const char* key, const std::string& place, double low, double high, double& out)
    {
        const auto found = parent.FindMember(key);
        if (found == parent.MemberEnd())
            return true;
        if (!found->value.IsNumber())
            return Fail(Member(place, key), "expected a number");
        const double value = found->value.GetDouble();
        // Written as a negated "inside" test so that a NaN, for which both comparisons are false,
        // is refused too.
        if (!(value >= low && value <= high))
            return Fail(Member(place, key), OutOfRange(low, high));
        out = value;
        return true;
    }

    bool DescriptionReader::Integer(const Value& parent, const char* key, const std::string& place, int32_t low, int32_t high, int32_t& out)
    {
        const auto found = parent.FindMember(key);
        if (found == parent.MemberEnd())
            return true;
        if (!found->value.IsNumber())
            return Fail(Member(place, key), "expected an integer");
        // A whole number spelt with a fraction or an exponent ("3.0", "1e20") is still one.
        const double value = found->value.GetDouble();
        // 3.0 passes and is stored as 3, while 2.5 fails here. 1e20 is whole, so it passes this
        // test and gets the more useful range message below.
        if (std::floor(value) != value)
            return Fail(Member(place, key), "expected an integer");
        // Must come before the cast: converting a double that does not fit into int32_t is
        // undefined.
        if (value < low || value > high)
            return Fail(Member(place, key), OutOfRange(low, high));
        out = static_cast<int32_t>(value);
        return true;
    }

    // Fills exactly `count` floats, so `out` must have room for them. A missing key leaves them
    // all alone; a bad element leaves the ones before it already written.
    bool DescriptionReader::Floats(const Value& parent, const char* key, const std::string& place, float* out, unsigned count)
    {
        const auto found = parent.FindMember(key);
        if (found == parent.MemberEnd())
            return true;
        const Value& list = found->value;
        if (!list.IsArray() || list.Size() != count)
            return Fail(Member(place, key), "expected an array of " + std::to_string(count) + " numbers");
        for (unsigned i = 0; i < count; ++i)
        {
            // Checked after narrowing, because a number can be finite as a double and not as a
            // float: 1e39 becomes infinity here and is refused.
            if (!list[i].IsNumber() || !std::isfinite(static_cast<float>(list[i].GetDouble())))
                return Fail(Element(Member(place, key), i), "expected a finite number");
            out[i] = static_cast<float>(list[i].GetDouble());
        }
        return true;
    }

    // A missing key gives a shared empty array, so callers loop zero times without a case of their
    // own. Null means that the key holds something else and the problem is already recorded; the
    // caller has only to return false.
    const Value* DescriptionReader::Array(const Value& parent, const char* key, const std::string& place)
    {
        static const Value kEmpty(rapidjson::kArrayType);
        const auto found = parent.FindMember(key);
        if (found == parent.MemberEnd())
            return &kEmpty;
        if (!found->value.IsArray())
        {
            Fail(Member(place, key), "expected an array");
            return nullptr;
        }
        return &found->value;
    }

    // The && chain fixes the order of reading and skips the rest after a failure. The root's keys
    // are checked before any section is read, so an unknown section is reported ahead of problems
    // inside the known ones.
    bool DescriptionReader::Read(const Value& root, SceneDescription& out)
    {
        // Set before the chain runs, because ReadProduct takes no output argument and writes
        // through this pointer.
        m_Out = &out;
        return Object(root, "") && OnlyKeys(root, "", { "product", "boot", "tags", "layers", "quality", "textures", "meshes", "shaders", "materials", "scenes" }) &&
               ReadProduct(root) && ReadBoot(root, out) && ReadTagsAndLayers(root, out) && ReadQuality(root, out) && ReadAssets(root, out) &&
               ReadShaders(root, out) && ReadMaterials(root, out) && ReadScenes(root, out);
    }

    // The section and both names in it are optional. Given names may be empty.
    bool DescriptionReader::ReadProduct(const Value& root)
    {
        const auto found = root.FindMember("product");
        if (found == root.MemberEnd())
            return true;
        const Value& product = found->value;
        return Object(product, "product") && OnlyKeys(product, "product", { "companyName", "productName" }) &&
               Name(product, "companyName", "product", m_Out->companyName, false) &&
               Name(product, "productName", "product", m_Out->productName, false);
    }

    // "boot.config" lines: keys and values without line ends, keys without '='.
    bool DescriptionReader::ReadBoot(const Value& root, SceneDescription& out)
    {
        const auto found = root.FindMember("boot");
        if (found == root.MemberEnd())
            return true;
        if (!Object(found->value, "boot"))
            return false;
        std::set<std::string> seen;
        for (const auto& member : found->value.GetObject())
        {
            const std::string key(member.name.GetString(), member.name.GetStringLength());
            const std::string place = Member("boot", key);
            // The key ends at the first '=' of its line, so one inside the key would move part of
            // it into the value. Line ends would split the entry, and blanks are refused at the
            // ends only: a blank within the key passes.
            if (key.empty() || key.find_first_of("=\r\n\v\f") != std::string::npos || key.find('\0') != std::string::npos ||
                key.front() == ' ' || key.front() == '\t' || key.back() == ' ' || key.back() == '\t')
                return Fail(place, "not a usable boot.config key");
            // The player matches keys in any case and takes the first value: a second spelling would be lost.
            std::string lower = key;
            // The cast to unsigned char matters: std::tolower is undefined for negative values,
            // which the bytes of a non-ASCII character can be. The lowered copy serves the
            // comparison alone; the key is stored as spelt.
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            if (!seen.insert(lower).second)
                return Fail(place, "given twice (boot.config keys ignore case)");
            if (!member.value.IsString())
                return Fail(place, "expected a string");
            const std::string value(member.value.GetString(), member.value.GetStringLength());
            // An empty value is allowed; the tests below for a first and last character must then
            // be skipped, hence their check for empty.
            if (value.find_first_of("\r\n\v\f") != std::string::npos || value.find('\0') != std::string::npos)
                return Fail(place, "a value must stay on one line");
            // The player drops the blanks around a value: they would be lost.
            if (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' || value.back() == '\t'))
                return Fail(place, "a value must not start or end with a blank");
            out.boot.emplace_back(key, value);
        }
        return true;
    }

    bool DescriptionReader::ReadTagsAndLayers(const Value& root, SceneDescription& out)
    {
        const Value* tags = Array(root, "tags", "");
        if (tags == nullptr)
            return false;
        // The stored tag list keeps the values 20000 to 30000 only.
        constexpr unsigned kMaxUserTags = 10001;
        // Both ends of the range count, 30000 - 20000 + 1 = 10001, so a list of exactly 10001 tags
        // still passes.
        if (tags->Size() > kMaxUserTags)
            return Fail("tags", "more than " + std::to_string(kMaxUserTags) + " tags (their values run from 20000 to 30000)");
        std::set<std::string> tagNames;
        for (unsigned i = 0; i < tags->Size(); ++i)
        {
            const Value& tag = (*tags)[i];
            if (!tag.IsString() || tag.GetStringLength() == 0)
                return Fail(Element("tags", i), "expected a name");
            const std::string name(tag.GetString(), tag.GetStringLength());
            if (name.find('\0') != std::string::npos)
                return Fail(Element("tags", i), "must not hold a NUL character");
            // insert reports whether the name was new, so one call both checks and remembers it.
            // The comparison is exact: "Enemy" and "enemy" are two tags.
            if (!tagNames.insert(name).second)
                return Fail(Element("tags", i), "given twice");
            out.tags.push_back(name);
        }

        const Value* layers = Array(root, "layers", "");
        if (layers == nullptr)
            return false;
        std::set<int32_t> indices;
        std::set<std::string> layerNames;
        for (unsigned i = 0; i < layers->Size(); ++i)
        {
            const std::string place = Element("layers", i);
            const Value& layer = (*layers)[i];
            std::string name;
            // Integer accepts a missing key, so -1 marks an index that was not given. It is below
            // 6 and not 3, and the user layer test refuses it together with the engine's own
            // layers.
            int32_t index = -1;
            if (!Object(layer, place) || !OnlyKeys(layer, place, { "index", "name" }) || !Name(layer, "name", place, name, true) ||
                !Integer(layer, "index", place, 0, 31, index))
                return false;
            // Layers 0 to 2, 4 and 5 are the engine's own.
            if (index != 3 && index < 6)
                return Fail(Member(place, "index"), "not a user layer (3 or 6 to 31)");
            // Two entries for one index would give a single layer two names.
            if (!indices.insert(index).second)
                return Fail(Member(place, "index"), "given twice");
            // Objects choose layers by name.
            if (!layerNames.insert(name).second)
                return Fail(Member(place, "name"), "another layer has this name");
            out.layers.emplace_back(index, name);
        }
        return true;
    }

    // Levels are optional, and so is `current`, which can only point at a level that the
    // description itself lists.
    bool DescriptionReader::ReadQuality(const Value& root, SceneDescription& out)
    {
        const auto found = root.FindMember("quality");
        if (found == root.MemberEnd())
            return true;
        const Value& quality = found->value;
        if (!Object(quality, "quality") || !OnlyKeys(quality, "quality", { "levels", "current" }))
            return false;
        const Value* levels = Array(quality, "levels", "quality");
        if (levels == nullptr)
            return false;
        for (unsigned i = 0; i < levels->Size(); ++i)
        {
            const std::string place = Element("quality.levels", i);
            const Value& level = (*levels)[i];
            QualityLevelDescription& described = out.qualityLevels.emplace_back();
            // Number writes a double while the level stores a float. Starting from the level's
            // default keeps that default when the key is missing.
            double shadowDistance = described.shadowDistance;
            if (!Object(level, place) || !OnlyKeys(level, place, { "name", "pixelLightCount", "shadowDistance", "antiAliasing", "vSyncCount" }) ||
                !Name(level, "name", place, described.name, true) || !Integer(level, "pixelLightCount", place, 0, 64, described.pixelLightCount) ||
                !Number(level, "shadowDistance", place, 0, 1e6, shadowDistance) ||
                !Integer(level, "antiAliasing", place, 0, 8, described.antiAliasing) || !Integer(level, "vSyncCount", place, 0, 4, described.vSyncCount))
                return false;
            // The engine takes no other sample count: it would load another one as the next lower of these.
            if (described.antiAliasing != 0 && described.antiAliasing != 2 && described.antiAliasing != 4 && described.antiAliasing != 8)
                return Fail(Member(place, "antiAliasing"), "expected 0, 2, 4 or 8 samples");
            described.shadowDistance = static_cast<float>(shadowDistance);
        }
        // With three levels `current` may be 0 to 2. With none, `last` is -1 and the test below
        // has its own message; Integer is then reached only without the key and returns before it
        // compares anything with the empty range 0 to -1.
        const int32_t last = static_cast<int32_t>(out.qualityLevels.size()) - 1;
        if (quality.HasMember("current") && last < 0)
            return Fail("quality.current", "there are no levels to choose from");
        return Integer(quality, "current", "quality", 0, last, out.currentQualityLevel);
    }

    // Textures and meshes share one set of names: script fields name them.
    bool DescriptionReader::ReadAssets(const Value& root, SceneDescription& out)
    {
        std::set<std::string> names;
        // Called after an entry was read, when its name is filled in. Since both loops share the
        // set, a mesh named "Rock" is refused after a texture "Rock".
        const auto unique = [&](const std::string& name, const std::string& place) {
            return names.insert(name).second || Fail(Member(place, "name"), "another texture or mesh has this name");
        };
        const Value* textures = Array(root, "textures", "");
        if (textures == nullptr)
            return false;
        for (unsigned i = 0; i < textures->Size(); ++i)
        {
            TextureDescription& texture = out.textures.emplace_back();
            if (!ReadTexture((*textures)[i], Element("textures", i), texture) || !unique(texture.name, texture.place))
                return false;
        }
        const Value* meshes = Array(root, "meshes", "");
        if (meshes == nullptr)
            return false;
        for (unsigned i = 0; i < meshes->Size(); ++i)
        {
            MeshDescription& mesh = out.meshes.emplace_back();
            if (!ReadMesh((*meshes)[i], Element("meshes", i), mesh) || !unique(mesh.name, mesh.place))
                return false;
        }
        return true;
    }

    bool DescriptionReader::ReadTexture(const Value& value, const std::string& place, TextureDescription& out)
    {
        out.place = place;
        // 0 stands for a missing key, since a given count can only be 1. The result is a mip chain
        // unless the description says "mips": 1.
        int32_t mips = 0;
        std::string usage = "color";
        if (!Object(value, place) || !OnlyKeys(value, place, { "name", "image", "format", "mips", "usage" }) ||
            !Name(value, "name", place, out.name, true) || !InputPath(value, "image", place, out.image) ||
            !Integer(value, "format", place, 4, 4, out.format) || !Integer(value, "mips", place, 1, 1, mips) ||
            !Name(value, "usage", place, usage, false))
            return false;
        out.mipChain = mips != 1;
        const struct
        {
            const char* name;
            TextureDescription::Usage usage;
        } kUsages[] = { { "color", TextureDescription::kColor }, { "data", TextureDescription::kData }, { "normal", TextureDescription::kNormalMap } };
        // The default goes through the same table as a given usage, so "color" must stay in it or
        // textures without the key would fail.
        for (const auto& known : kUsages)
        {
            if (usage == known.name)
            {
                out.usage = known.usage;
                return true;
            }
        }
        return Fail(Member(place, "usage"), "expected \"color\", \"data\" or \"normal\"");
    }

    // A mesh is exactly one of two things. With "skinned" present the primitive must be absent and
    // its name stays as it was; with neither key the error is the missing "primitive".
    bool DescriptionReader::ReadMesh(const Value& value, const std::string& place, MeshDescription& out)
    {
        out.place = place;
        if (!Object(value, place) || !OnlyKeys(value, place, { "name", "primitive", "skinned" }) || !Name(value, "name", place, out.name, true))
            return false;
        const auto skinned = value.FindMember("skinned");
        if (skinned != value.MemberEnd())
        {
            if (value.HasMember("primitive"))
                return Fail(Member(place, "skinned"), "a mesh is either a \"primitive\" or \"skinned\"");
            // emplace makes the skinned part with its defaults first, so the keys that are missing
            // inside it keep them.
            return ReadSkinnedMesh(skinned->value, Member(place, "skinned"), out.skinned.emplace());
        }
        if (!Name(value, "primitive", place, out.primitive, true))
            return false;
        // These names must match the table in MakePrimitiveGeometry: a shape added there is
        // refused here until it joins this list, and one listed only here would have no geometry.
        for (const char* shape : { "cube", "sphere", "capsule", "cylinder", "plane", "quad" })
        {
            if (out.primitive == shape)
                return true;
        }
        return Fail(Member(place, "primitive"), "expected \"cube\", \"sphere\", \"capsule\", \"cylinder\", \"plane\" or \"quad\"");
    }

    bool DescriptionReader::ReadSkinnedMesh(const Value& value, const std::string& place, SkinnedMeshDescription& out)
    {
        double length = out.length, width = out.width;
        // The axis letters become the numbers that MakeAlongAxisGeometry takes: 0 for x, 1 for y,
        // 2 for z. At least two segments are asked for, and length and width stay above zero, so
        // the shape cannot collapse.
        if (!Object(value, place) || !OnlyKeys(value, place, { "shape", "axis", "length", "width", "segments", "blendShape" }) ||
            !ReadChoice(value, "axis", place, { { "x", 0 }, { "y", 1 }, { "z", 2 } }, out.axis) ||
            !Number(value, "length", place, 0.001, 1e4, length) || !Number(value, "width", place, 0.001, 1e4, width) ||
            !Integer(value, "segments", place, 2, 64, out.segments))
            return false;
        out.length = static_cast<float>(length);
        out.width = static_cast<float>(width);
        if (!Name(value, "shape", place, out.shape, true))
            return false;
        // The two shapes that MakeAlongAxisGeometry knows; it answers false for other names, so
        // both places must change together.
        if (out.shape != "strip" && out.shape != "box")
            return Fail(Member(place, "shape"), "expected \"strip\" or \"box\"");
        // Optional as a whole, but once given it must have a name. Without it `blendShape` keeps
        // its default. The amount may be negative, from -1000 to 1000.
        const auto blendShape = value.FindMember("blendShape");
        if (blendShape == value.MemberEnd())
            return true;
        const std::string shapePlace = Member(place, "blendShape");
        double amount = out.blendShapeAmount;
        if (!Object(blendShape->value, shapePlace) || !OnlyKeys(blendShape->value, shapePlace, { "name", "amount" }) ||
            !Name(blendShape->value, "name", shapePlace, out.blendShape, true) || !Number(blendShape->value, "amount", shapePlace, -1e3, 1e3, amount))
            return false;
        out.blendShapeAmount = static_cast<float>(amount);
        return true;
    }

    // Unlike the other sections, this one must be present and hold at least one scene.
    bool DescriptionReader::ReadScenes(const Value& root, SceneDescription& out)
    {
        const auto found = root.FindMember("scenes");
        if (found == root.MemberEnd())
            return Fail("scenes", "missing");
        if (!found->value.IsArray() || found->value.Empty())
            return Fail("scenes", "expected an array of at least one scene");
        std::set<std::string> names;
        for (unsigned i = 0; i < found->value.Size(); ++i)
        {
            const std::string place = Element("scenes", i);
            const Value& scene = found->value[i];
            SceneDescriptionScene& described = out.scenes.emplace_back();
            if (!Object(scene, place) || !OnlyKeys(scene, place, { "name", "renderSettings", "objects" }) ||
                !Name(scene, "name", place, described.name, true) || !ReadRenderSettings(scene, place, described.renderSettings))
                return false;
            // The scene list stores "Assets/Scenes/<name>.zeroza"; the name comes back from that path.
            if (described.name.find_first_of("/\\.") != std::string::npos)
                return Fail(Member(place, "name"), "must not hold '/', '\\' or '.'");
            if (!names.insert(described.name).second)
                return Fail(Member(place, "name"), "another scene has this name");
            // Without "objects" the scene is simply empty, as Array then gives an empty list.
            const Value* objects = Array(scene, "objects", place);
            if (objects == nullptr || !ReadObjects(*objects, Member(place, "objects"), 0, described.objects))
                return false;
        }
        return true;
    }

    // Siblings need distinct names: references to objects are paths of names.
    bool DescriptionReader::ReadObjects(const Value& list, const std::string& place, size_t depth, std::vector<ObjectDescription>& out)
    {
        // Reading, building and writing a hierarchy each go down it one call per level.
        if (depth >= kMaxObjectDepth && !list.Empty())
            return Fail(place, "objects nest more than " + std::to_string(kMaxObjectDepth) + " deep");
        // A new set for each list, so names need to differ among siblings only: "Arm/Hand" and
        // "Leg/Hand" can stand in one scene.
        std::set<std::string> names;
        for (unsigned i = 0; i < list.Size(); ++i)
        {
            // This reference stays good during the recursive read, because children go into the
            // object's own list and `out` does not grow until the next round.
            ObjectDescription& object = out.emplace_back();
            if (!ReadObject(list[i], Element(place, i), depth, object))
                return false;
            if (!names.insert(object.name).second)
                return Fail(Member(Element(place, i), "name"), "a sibling has this name");
        }
        return true;
    }

    bool DescriptionReader::ReadObject(const Value& value, const std::string& place, size_t depth, ObjectDescription& out)
    {
        out.place = place;
        if (!Object(value, place) ||
            !OnlyKeys(value, place,
                      { "name", "tag", "layer", "active", "position", "rotation", "scale", "mesh", "renderer", "skinnedRenderer", "camera", "light", "scripts",
                        "children" }) ||
            !Name(value, "name", place, out.name, true))
            return false;
        // Given, a tag is named: "" is no tag, and only a missing one means Untagged.
        if (value.HasMember("tag") && !Name(value, "tag", place, out.tag, true))
            return false;
        // '/' separates the names in a scene path, so a name holding one would read as two levels.
        if (out.name.find('/') != std::string::npos)
            return Fail(Member(place, "name"), "must not hold '/'");
        // A layer is given by name or by number. Text goes to `layerName`; any other value goes to
        // Integer, which reports a wrong kind and leaves the default for a missing key.
        const auto layer = value.FindMember("layer");
        if (layer != value.MemberEnd() && layer->value.IsString())
        {
            if (!Name(value, "layer", place, out.layerName, true))
                return false;
        }
        else if (!Integer(value, "layer", place, 0, 31, out.layer))
            return false;
        const auto active = value.FindMember("active");
        if (active != value.MemberEnd())
        {
            if (!active->value.IsBool())
                return Fail(Member(place, "active"), "expected true or false");
            out.active = active->value.GetBool();
        }
        if (!Floats(value, "position", place, out.position, 3) || !Floats(value, "rotation", place, out.rotation, 4) ||
            !Floats(value, "scale", place, out.scale, 3))
            return false;
        // Summed in double so that large floats cannot overflow the squares. The tolerance lets
        // rounded decimals through: (0, 0.7071, 0, 0.7071) has length 0.99999 and passes, (0, 0,
        // 0, 2) does not. An accepted rotation is stored as written, not normalised, and a missing
        // one has its default checked the same way.
        const double length = std::sqrt(double(out.rotation[0]) * out.rotation[0] + double(out.rotation[1]) * out.rotation[1] +
                                        double(out.rotation[2]) * out.rotation[2] + double(out.rotation[3]) * out.rotation[3]);
        if (std::fabs(length - 1.0) > 1e-3)
            return Fail(Member(place, "rotation"), "expected a unit quaternion (x, y, z, w)");
        if (!ReadComponents(value, place, out))
            return false;

        const Value* scripts = Array(value, "scripts", place);
        if (scripts == nullptr)
            return false;
        for (unsigned i = 0; i < scripts->Size(); ++i)
        {
            if (!ReadScript((*scripts)[i], Element(Member(place, "scripts"), i), out.scripts.emplace_back()))
                return false;
        }
        const Value* children = Array(value, "children", place);
        // The only place where the depth grows; ReadObjects compares it with the limit before it
        // reads the next level.
        return children != nullptr && ReadObjects(*children, Member(place, "children"), depth + 1, out.children);
    }

    bool DescriptionReader::ReadScript(const Value& value, const std::string& place, ScriptDescription& out)
    {
        out.place = place;
        // Set ahead of the read, as Name leaves it alone when "assembly" is missing.
        out.assembly = "Assembly-CSharp.dll";
        if (!Object(value, place) || !OnlyKeys(value, place, { "class", "namespace", "assembly", "fields" }) ||
            !Name(value, "class", place, out.className, true) || !Name(value, "namespace", place, out.nameSpace, false) ||
            !Name(value, "assembly", place, out.assembly, false))
            return false;
        const auto fields = value.FindMember("fields");
        if (fields == value.MemberEnd())
            return true;
        if (!Object(fields->value, Member(place, "fields")))
            return false;
        // Field names belong to the script's class, so there is no fixed list for OnlyKeys; the
        // loop makes the checks for a NUL and for repeats itself.
        for (const auto& member : fields->value.GetObject())
        {
            std::string name;
            if (!KeyName(member.name, Member(place, "fields"), name))
                return false;
            const std::string fieldPlace = Member(Member(place, "fields"), name);
            // A search through the pairs read so far, which keeps the fields in the order of the
            // description.
            for (const auto& [existing, ignored] : out.fields)
            {
                if (existing == name)
                    return Fail(fieldPlace, "given twice");
            }
            // The JSON type alone decides the kind; whether it suits the script's field is not
            // judged here. null and arrays match no branch and are refused.
            FieldValue field;
            if (member.value.IsBool())
            {
                field.kind = FieldValue::kBool;
                field.flag = member.value.GetBool();
            }
            else if (member.value.IsNumber())
            {
                field.kind = FieldValue::kNumber;
                field.number = member.value.GetDouble();
            }
            else if (member.value.IsString())
            {
                field.kind = FieldValue::kText;
                field.text.assign(member.value.GetString(), member.value.GetStringLength());
            }
            else if (member.value.IsObject())
            {
                // The object form sets a reference apart from plain text: "Rock" is a string, {
                // "asset": "Rock" } names a texture or mesh. Both use `text`, so `kind` must be
                // looked at first.
                field.kind = FieldValue::kAsset;
                if (!OnlyKeys(member.value, fieldPlace, { "asset" }) || !Name(member.value, "asset", fieldPlace, field.text, true))
                    return false;
            }
            else
                return Fail(fieldPlace, "expected a number, true or false, a string, or { \"asset\": name }");
            out.fields.emplace_back(name, field);
        }
        return true;
    }

}

namespace
{
    // 1-based line and column of a byte offset.
    std::string LineAndColumn(const std::string& text, size_t offset)
    {
        // For "{\n  x" and offset 4 the loop passes one line end and two blanks and gives "2:3",
        // the place of the x. Columns count bytes, so a character of two bytes moves the column by
        // two. An offset past the end stops at the end of the text.
        size_t line = 1;
        size_t column = 1;
        for (size_t i = 0; i < offset && i < text.size(); ++i)
        {
            if (text[i] == '\n')
            {
                ++line;
                column = 1;
            }
            else
                ++column;
        }
        return std::to_string(line) + ":" + std::to_string(column);
    }
}

// True for 3.0, false for 2.5 and for 2147483648, one above the highest int32. NaN and the
// infinities fail as well. Both limits are exact as doubles, so the comparison does not round, and
// a cast to int32_t after a true answer is defined.
bool IsWholeInt32(double number)
{
    return std::floor(number) == number && number >= std::numeric_limits<int32_t>::min() && number <= std::numeric_limits<int32_t>::max();
}

// `fileName` is used for the messages and for the folder; the text itself comes in `json`. On
// false `error` is set. `out` is left alone by a syntax error, but after a later problem it holds
// whatever was read up to that point.
bool ParseSceneDescription(const std::string& json, const std::string& fileName, SceneDescription& out, std::string& error)
{
    rapidjson::Document document;
    rapidjson::ParseResult result;
    // Both flags live outside the lambda because the handler that knows them is gone when the
    // lambda returns.
    bool tooBig = false;
    bool unpairedSurrogate = false;
    // Points at the text to parse, so that a second pass can run the same lambda over another one.
    // Offsets are still compared with `json` and reported in it, so that other text must have the
    // same length.
    const std::string* parsed = &json;
    auto parse = [&](rapidjson::Document& target) {
        // Iterative: nesting, however deep, takes no stack. Bytes that are not UTF-8
        // would reach the player's managed strings as U+FFFD, not as described.
        constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
        // The document's own stream: a byte-order mark at the start is skipped.
        rapidjson::MemoryStream bytes(parsed->c_str(), parsed->size());
        JSONDocumentFromText numbers(target, json.data(), bytes);
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(bytes);
        rapidjson::Reader reader;
        result = reader.Parse<kFlags>(stream, numbers);
        tooBig = numbers.TooBig();
        unpairedSurrogate = numbers.UnpairedSurrogate();
        // The stream answers a NUL byte as its end, so the whole text must have been read.
        if (!result.IsError() && stream.Tell() != json.size())
            result.Set(rapidjson::kParseErrorDocumentRootNotSingular, stream.Tell());
        // Populate takes over the parsed root only when this is true.
        return !result.IsError();
    };
    document.Populate(parse);
    std::string standIn;
    // A second pass is tried only when rapidjson itself calls a number too big and the helper
    // answers true. It overwrites `result` and both flags, so what is reported below comes from
    // the last pass.
    if (result.Code() == rapidjson::kParseErrorNumberTooBig && StandInForLargeLookingNumbers(json.data(), json.size(), standIn))
    {
        parsed = &standIn;
        document.Populate(parse);
    }
    if (result.IsError())
    {
        // A handler can only stop the parse, which rapidjson reports as a plain termination. The
        // flags restore the real reason, so they are asked before the result's own code.
        const rapidjson::ParseErrorCode code = tooBig              ? rapidjson::kParseErrorNumberTooBig
                                               : unpairedSurrogate ? rapidjson::kParseErrorStringUnicodeSurrogateInvalid
                                                                   : result.Code();
        // The line and column are counted in the text as it was given, and the message reads like
        // "scene.json:2:3: " followed by the problem.
        error = fileName + ":" + LineAndColumn(json, result.Offset()) + ": " + rapidjson::GetParseError_En(code);
        return false;
    }
    description_reading::DescriptionReader reader(fileName);
    // The readers append to lists, so anything left from an earlier use of `out` must go first.
    // The folder is set after this reset, which would otherwise clear it; a file name without a
    // directory gives an empty folder.
    out = SceneDescription();
    out.folder = std::filesystem::path(fileName).parent_path().string();
    if (reader.Read(document, out))
        return true;
    error = reader.Error();
    return false;
}
