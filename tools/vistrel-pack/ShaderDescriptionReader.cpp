// The "shaders" and "materials" of a description.
#include <algorithm>
#include <cmath>
#include <set>

#include "tools/vistrel-pack/DescriptionReader.h"

namespace description_reading
{
    namespace
    {
        // Keyword names are C identifiers: the source gets them as #defines.
        bool IsIdentifier(const std::string& text)
        {
            // The empty text has to be refused here, because the loop below would let it through.
            // A digit may follow but not lead: "A2" passes, "2A" does not.
            if (text.empty() || (text[0] >= '0' && text[0] <= '9'))
                return false;
            for (char c : text)
            {
                // The ranges are spelled out so that the locale has no say. A letter outside ASCII
                // fails too, as its UTF-8 bytes lie in none of them.
                if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
                    return false;
            }
            return true;
        }

        // Each shader packs one program entry per variant and stage; this keeps a
        // description from asking for millions.
        constexpr size_t kMaxVariants = 256;

        // The compiler refuses longer names, and would say so at each variant's
        // #define line rather than at the keyword.
        constexpr size_t kMaxKeywordLength = 1024;
    }

    bool DescriptionReader::ReadShaders(const Value& root, SceneDescription& out)
    {
        const Value* shaders = Array(root, "shaders", "");
        if (shaders == nullptr)
            return false;
        std::set<std::string> names;
        for (unsigned i = 0; i < shaders->Size(); ++i)
        {
            // The shader is appended first and filled in place, so a failed read leaves a partly
            // filled one in the list. The reference is good only until the next emplace_back,
            // which may move the elements.
            ShaderDescription& shader = out.shaders.emplace_back();
            if (!ReadShader((*shaders)[i], Element("shaders", i), shader))
                return false;
            // Names must be unique because fallbacks and materials refer to a shader by name
            // alone.
            if (!names.insert(shader.name).second)
                return Fail(Member(shader.place, "name"), "another shader has this name");
        }
        // The player looks for a fallback among these shaders only; a name it
        // cannot find would pack and then fall back on nothing.
        for (const ShaderDescription& shader : out.shaders)
        {
            // Checked after all shaders are read, so that a shader may fall back on one that comes
            // later in the list.
            if (!shader.fallback.empty() && names.count(shader.fallback) == 0)
                return Fail(Member(shader.place, "fallback"), "no shader of the description has this name");
        }
        return true;
    }

    bool DescriptionReader::ReadShader(const Value& value, const std::string& place, ShaderDescription& out)
    {
        // Set before anything can fail, and kept after reading: the shader builder starts its own
        // messages with it.
        out.place = place;
        // The checks run from left to right and stop at the first failure. Object has to come
        // first, since the others look up members, and OnlyKeys turns a misspelled key into an
        // error where it would otherwise go unnoticed. The last argument of Name tells whether the
        // key is required.
        if (!Object(value, place) ||
            !OnlyKeys(value, place, { "name", "source", "keywords", "properties", "tags", "fallback", "passes" }) ||
            !Name(value, "name", place, out.name, true) || !InputPath(value, "source", place, out.source) ||
            !Name(value, "fallback", place, out.fallback, false) || !ReadKeywordSets(value, place, out) ||
            !ReadTags(value, place, out.tags))
            return false;
        const Value* properties = Array(value, "properties", place);
        if (properties == nullptr)
            return false;
        std::set<std::string> propertyNames;
        for (unsigned i = 0; i < properties->Size(); ++i)
        {
            ShaderPropertyDescription& property = out.properties.emplace_back();
            const std::string propertyPlace = Element(Member(place, "properties"), i);
            if (!ReadShaderProperty((*properties)[i], propertyPlace, property))
                return false;
            // Unique within one shader; two shaders may both have a property of the same name.
            if (!propertyNames.insert(property.name).second)
                return Fail(Member(propertyPlace, "name"), "another property has this name");
        }
        const Value* passes = Array(value, "passes", place);
        if (passes == nullptr)
            return false;
        // The list of properties may be empty, but the list of passes may not.
        if (passes->Empty())
            return Fail(Member(place, "passes"), "expected at least one pass");
        for (unsigned i = 0; i < passes->Size(); ++i)
        {
            if (!ReadPass((*passes)[i], Element(Member(place, "passes"), i), out.passes.emplace_back()))
                return false;
        }
        return true;
    }

    bool DescriptionReader::ReadKeywordSets(const Value& shader, const std::string& place, ShaderDescription& out)
    {
        const Value* sets = Array(shader, "keywords", place);
        if (sets == nullptr)
            return false;
        // Spans all sets of the shader, while `choices` below covers one set.
        std::set<std::string> seen;
        // The running product of the set sizes, which is the number of variants the builder will
        // compile for each pass. Without sets it stays 1, the variant without keywords.
        size_t variants = 1;
        for (unsigned i = 0; i < sets->Size(); ++i)
        {
            const std::string setPlace = Element(Member(place, "keywords"), i);
            const Value& set = (*sets)[i];
            // An empty set would multiply the number of variants by zero and leave nothing to
            // compile. A set that can be off needs "_" as one of its choices.
            if (!set.IsArray() || set.Empty())
                return Fail(setPlace, "expected an array of keyword names (\"_\" for none)");
            std::vector<std::string>& choices = out.keywordSets.emplace_back();
            for (unsigned k = 0; k < set.Size(); ++k)
            {
                const std::string choicePlace = Element(setPlace, k);
                if (!set[k].IsString())
                    return Fail(choicePlace, "expected a keyword name");
                // Built with the explicit length, so a name with a zero character inside keeps its
                // tail and is refused by IsIdentifier, where otherwise it would be cut short and
                // accepted.
                const std::string name(set[k].GetString(), set[k].GetStringLength());
                if (name != "_" && !IsIdentifier(name))
                    return Fail(choicePlace, "a keyword is a name of letters, digits and '_'");
                if (name.size() > kMaxKeywordLength)
                    return Fail(choicePlace, "a keyword is at most " + std::to_string(kMaxKeywordLength) + " characters");
                // A real keyword may appear once in the whole shader, "_" once in each set. So
                // [["_", "A"], ["_", "B"]] is fine, while [["_", "A"], ["A", "B"]] fails at the
                // second "A". The insert in the condition is also what records the name.
                if (name != "_" ? !seen.insert(name).second : std::count(choices.begin(), choices.end(), name) != 0)
                    return Fail(choicePlace, "given twice");
                choices.push_back(name);
            }
            // Eight sets of two choices make 256 variants and still pass; a ninth makes 512 and
            // fails. Testing after each set keeps the product small, since it is at most 256
            // before each multiplication.
            variants *= choices.size();
            if (variants > kMaxVariants)
                return Fail(Member(place, "keywords"), "more than " + std::to_string(kMaxVariants) + " variants");
        }
        return true;
    }

    bool DescriptionReader::ReadShaderProperty(const Value& value, const std::string& place, ShaderPropertyDescription& out)
    {
        out.place = place;
        std::string type;
        if (!Object(value, place) || !OnlyKeys(value, place, { "name", "description", "type", "default", "range" }) ||
            !Name(value, "name", place, out.name, true) || !Name(value, "description", place, out.description, false) ||
            !Name(value, "type", place, type, true))
            return false;
        // The names a description may use for each type. A new type needs an entry here, a place
        // in the message below and, unless its default is a single number, a case in the switch.
        const struct
        {
            const char* name;
            ShaderPropertyDescription::Type type;
        } kTypes[] = { { "color", ShaderPropertyDescription::kColor },     { "vector", ShaderPropertyDescription::kVector },
                       { "float", ShaderPropertyDescription::kFloat },     { "range", ShaderPropertyDescription::kRange },
                       { "texture", ShaderPropertyDescription::kTexture }, { "int", ShaderPropertyDescription::kInt } };
        bool known = false;
        for (const auto& candidate : kTypes)
        {
            if (type == candidate.name)
            {
                out.type = candidate.type;
                known = true;
            }
        }
        if (!known)
            return Fail(Member(place, "type"), "expected \"color\", \"vector\", \"float\", \"range\", \"texture\" or \"int\"");
        if (out.type == ShaderPropertyDescription::kRange)
        {
            if (!value.HasMember("range"))
                return Fail(Member(place, "range"), "missing");
            // The bounds go into the second and third value, which leaves the first for the
            // default read further down: a range of [0, 10] sets value[1] to 0 and value[2] to 10.
            if (!Floats(value, "range", place, out.value + 1, 2))
                return false;
            // Written as a negation so that a comparison with NaN counts as a failure too. Equal
            // bounds pass; [2, 1] does not.
            if (!(out.value[1] <= out.value[2]))
                return Fail(Member(place, "range"), "expected low, high");
        }
        else if (value.HasMember("range"))
            return Fail(Member(place, "range"), "only a range property has a range");
        switch (out.type)
        {
            case ShaderPropertyDescription::kColor:
            case ShaderPropertyDescription::kVector:
                return Floats(value, "default", place, out.value, 4);
            case ShaderPropertyDescription::kTexture:
                // Put in before the optional read, as the value for a property that names no
                // default texture.
                out.texture = "gray";
                if (!Name(value, "default", place, out.texture, false))
                    return false;
                // Just these five names are accepted, and the preset above is one of them.
                for (const char* name : { "white", "black", "gray", "bump", "red" })
                {
                    if (out.texture == name)
                        return true;
                }
                return Fail(Member(place, "default"), "expected \"white\", \"black\", \"gray\", \"bump\" or \"red\"");
            default:
            {
                double number = 0;
                // The limits lie just inside the largest float, about 3.4028e38, so the cast to
                // float below cannot overflow. An int passes this wide check first and then the
                // stricter one for 32 bits.
                if (!Number(value, "default", place, -3.4e38, 3.4e38, number))
                    return false;
                if (out.type == ShaderPropertyDescription::kInt)
                {
                    if (!IsWholeInt32(number))
                        return Fail(Member(place, "default"), "expected a whole number that fits 32 bits");
                    // Kept as an integer and not in `value`, because a float cannot hold each
                    // int32_t: 16777217 would become 16777216. The builder later copies these bits
                    // unchanged into the first stored value.
                    out.whole = static_cast<int32_t>(number);
                    return true;
                }
                out.value[0] = static_cast<float>(number);
                return true;
            }
        }
    }

    // Maps a word to its number. When the key is absent `out` is left alone, so the value it held
    // before the call serves as the default.
    bool DescriptionReader::ReadChoice(const Value& parent, const char* key, const std::string& place,
                                       std::initializer_list<std::pair<const char*, int32_t>> choices, int32_t& out)
    {
        std::string text;
        if (!Name(parent, key, place, text, false))
            return false;
        // Tells an absent key from one with an empty text: the first keeps the default, the second
        // matches no choice and ends in the error below.
        if (!parent.HasMember(key))
            return true;
        std::string expected;
        for (const auto& [name, number] : choices)
        {
            if (text == name)
            {
                out = number;
                return true;
            }
            // The list for the message grows with each choice that did not match, so it is
            // complete exactly when it is needed. For "cull" it reads "off", "front", "back".
            expected += std::string(expected.empty() ? "" : ", ") + "\"" + name + "\"";
        }
        return Fail(Member(place, key), "expected one of " + expected);
    }

    bool DescriptionReader::ReadTags(const Value& parent, const std::string& place, std::vector<std::pair<std::string, std::string>>& out)
    {
        const auto found = parent.FindMember("tags");
        // Tags are optional, for a shader as well as for a pass, and `out` then stays empty.
        if (found == parent.MemberEnd())
            return true;
        const std::string tagsPlace = Member(place, "tags");
        if (!Object(found->value, tagsPlace))
            return false;
        for (const auto& member : found->value.GetObject())
        {
            std::string key;
            if (!KeyName(member.name, tagsPlace, key))
                return false;
            std::string tagValue;
            // An empty key is valid JSON, so it has to be refused here.
            if (key.empty())
                return Fail(tagsPlace, "a tag needs a name");
            // A later value of the same tag would be read as the first one's.
            for (const auto& [existing, ignored] : out)
            {
                if (existing == key)
                    return Fail(Member(tagsPlace, key), "given twice");
            }
            // Looks the value up again by its key, which finds the first member of that name. This
            // is the current member only because repeated keys were refused just above.
            if (!Name(found->value, key.c_str(), tagsPlace, tagValue, true))
                return false;
            out.emplace_back(key, tagValue);
        }
        return true;
    }

    bool DescriptionReader::ReadPass(const Value& value, const std::string& place, ShaderPassDescription& out)
    {
        out.place = place;
        if (!Object(value, place) ||
            !OnlyKeys(value, place, { "name", "vertex", "fragment", "tags", "cull", "zTest", "zWrite", "colorMask", "blend", "stencil" }) ||
            !Name(value, "name", place, out.name, false) || !Name(value, "vertex", place, out.vertex, true) ||
            !Name(value, "fragment", place, out.fragment, true) || !ReadTags(value, place, out.tags) ||
            !ReadChoice(value, "cull", place, { { "off", 0 }, { "front", 1 }, { "back", 2 } }, out.cull))
            return false;
        // Shared by the depth test and the stencil comparison, which use the same numbers. The
        // builder relies on 8 being "always" for passes without a stencil block, so the numbers
        // must not be reordered.
        const std::initializer_list<std::pair<const char*, int32_t>> comparisons = {
            { "never", 1 }, { "less", 2 }, { "equal", 3 }, { "lequal", 4 }, { "greater", 5 }, { "notequal", 6 }, { "gequal", 7 }, { "always", 8 }
        };
        if (!ReadChoice(value, "zTest", place, comparisons, out.zTest))
            return false;
        const auto zWrite = value.FindMember("zWrite");
        if (zWrite != value.MemberEnd())
        {
            // Only the JSON literals true and false are taken; 0 and 1 are refused. Without the
            // key the description's own default stays.
            if (!zWrite->value.IsBool())
                return Fail(Member(place, "zWrite"), "expected true or false");
            out.zWrite = zWrite->value.GetBool();
        }
        std::string mask = "RGBA";
        if (!Name(value, "colorMask", place, mask, false))
            return false;
        // Cleared because the loop adds bits and takes a set bit for a repeated letter; anything
        // left in the field would count as a letter already given.
        out.colorMask = 0;
        for (char channel : mask)
        {
            // The position in this text is the bit number: A is 1, B is 2, G is 4 and R is 8.
            // "RGBA" gives 15, "RGB" gives 14, and an empty mask gives 0, so the pass writes no
            // color.
            const std::string channels = "ABGR";
            const size_t bit = channels.find(channel);
            // The bit already being set means the letter came before, so "RR" is refused, as is a
            // lowercase "r".
            if (bit == std::string::npos || (out.colorMask & (1 << bit)) != 0)
                return Fail(Member(place, "colorMask"), "expected the letters R, G, B, A at most once each, or \"\"");
            out.colorMask |= 1 << bit;
        }
        const auto blend = value.FindMember("blend");
        if (blend != value.MemberEnd())
        {
            const std::string blendPlace = Member(place, "blend");
            // The usual transparency, "srcAlpha" with "oneMinusSrcAlpha", gives 5 and 10. The
            // builder uses the pair for color and alpha alike.
            const std::initializer_list<std::pair<const char*, int32_t>> factors = {
                { "zero", 0 },         { "one", 1 },         { "dstColor", 2 },         { "srcColor", 3 },          { "oneMinusDstColor", 4 }, { "srcAlpha", 5 },
                { "oneMinusSrcColor", 6 }, { "dstAlpha", 7 }, { "oneMinusDstAlpha", 8 }, { "srcAlphaSaturate", 9 }, { "oneMinusSrcAlpha", 10 }
            };
            // Each factor is optional by itself: a blend block with just "src" leaves the
            // destination factor at its default.
            if (!Object(blend->value, blendPlace) || !OnlyKeys(blend->value, blendPlace, { "src", "dst" }) ||
                !ReadChoice(blend->value, "src", blendPlace, factors, out.srcBlend) || !ReadChoice(blend->value, "dst", blendPlace, factors, out.dstBlend))
                return false;
        }
        const auto stencil = value.FindMember("stencil");
        if (stencil == value.MemberEnd())
            return true;
        const std::string stencilPlace = Member(place, "stencil");
        // The presence of the block turns the stencil on, even if it is an empty object; the keys
        // it leaves out then keep the defaults of the description.
        out.stencil = true;
        // The reference has to fit the 8 bits of the stencil masks, which the builder sets to 255.
        return Object(stencil->value, stencilPlace) && OnlyKeys(stencil->value, stencilPlace, { "ref", "comp", "pass" }) &&
               Integer(stencil->value, "ref", stencilPlace, 0, 255, out.stencilRef) &&
               ReadChoice(stencil->value, "comp", stencilPlace, comparisons, out.stencilComp) &&
               ReadChoice(stencil->value, "pass", stencilPlace, { { "keep", 0 }, { "zero", 1 }, { "replace", 2 } }, out.stencilPass);
    }

    bool DescriptionReader::ReadMaterials(const Value& root, SceneDescription& out)
    {
        const Value* materials = Array(root, "materials", "");
        if (materials == nullptr)
            return false;
        std::set<std::string> names;
        // Materials share one set of names with textures and meshes, because a script field names
        // any of the three by its name alone. Both lists must already be read into `out` when this
        // runs, or a clash with them would go unnoticed.
        for (const TextureDescription& texture : out.textures)
            names.insert(texture.name);
        for (const MeshDescription& mesh : out.meshes)
            names.insert(mesh.name);
        for (unsigned i = 0; i < materials->Size(); ++i)
        {
            MaterialDescription& material = out.materials.emplace_back();
            if (!ReadMaterial((*materials)[i], Element("materials", i), material))
                return false;
            // The insert also records the name, so two materials with the same name are caught as
            // well as a material named like a mesh.
            if (!names.insert(material.name).second)
                return Fail(Member(material.place, "name"), "another texture, mesh or material has this name");
        }
        return true;
    }

    bool DescriptionReader::ReadMaterial(const Value& value, const std::string& place, MaterialDescription& out)
    {
        out.place = place;
        if (!Object(value, place) || !OnlyKeys(value, place, { "name", "shader", "keywords", "properties" }) ||
            !Name(value, "name", place, out.name, true) || !Name(value, "shader", place, out.shader, true))
            return false;
        const Value* keywords = Array(value, "keywords", place);
        if (keywords == nullptr)
            return false;
        for (unsigned i = 0; i < keywords->Size(); ++i)
        {
            const Value& keyword = (*keywords)[i];
            // IsString comes first, since GetString may be called only on a string.
            if (!keyword.IsString() || !IsIdentifier(std::string(keyword.GetString(), keyword.GetStringLength())))
                return Fail(Element(Member(place, "keywords"), i), "expected a keyword name");
            out.keywords.emplace_back(keyword.GetString(), keyword.GetStringLength());
        }
        const auto properties = value.FindMember("properties");
        // A material without properties is complete as it stands.
        if (properties == value.MemberEnd())
            return true;
        const std::string propertiesPlace = Member(place, "properties");
        if (!Object(properties->value, propertiesPlace))
            return false;
        for (const auto& member : properties->value.GetObject())
        {
            std::string name;
            if (!KeyName(member.name, propertiesPlace, name))
                return false;
            // JSON parsing with RapidJSON keeps both members of a repeated key, so repeats have to
            // be found by hand. The list is searched instead of a set because it also keeps the
            // order of the description.
            for (const auto& [existing, ignored] : out.properties)
            {
                if (existing == name)
                    return Fail(Member(propertiesPlace, name), "given twice");
            }
            // Made anew for each property, so that no kind, number or texture name carries over
            // from the one before.
            MaterialValue materialValue;
            if (!ReadMaterialValue(member.value, Member(propertiesPlace, name), materialValue))
                return false;
            out.properties.emplace_back(name, materialValue);
        }
        return true;
    }

    bool DescriptionReader::ReadMaterialValue(const Value& value, const std::string& place, MaterialValue& out)
    {
        // Tests the number after narrowing it to float, as that is how it gets stored: 1e39 is a
        // finite double but too large for a float, so it is refused. IsNumber guards GetDouble,
        // which needs a number.
        const auto finite = [](const Value& number) { return number.IsNumber() && std::isfinite(static_cast<float>(number.GetDouble())); };
        if (value.IsNumber())
        {
            out.kind = MaterialValue::kNumber;
            out.number = value.GetDouble();
            // A single number is kept twice, in full precision and as a float in the first of the
            // four values.
            out.numbers[0] = static_cast<float>(out.number);
            return finite(value) || Fail(place, "expected a finite number");
        }
        if (value.IsArray())
        {
            out.kind = MaterialValue::kFour;
            // Exactly four, with no padding: a color given as three numbers is refused.
            if (value.Size() != 4)
                return Fail(place, "expected an array of 4 numbers");
            for (unsigned i = 0; i < 4; ++i)
            {
                if (!finite(value[i]))
                    return Fail(Element(place, i), "expected a finite number");
                out.numbers[i] = static_cast<float>(value[i].GetDouble());
            }
            return true;
        }
        if (!value.IsObject())
            return Fail(place, "expected a number, 4 numbers or { \"texture\", \"scale\", \"offset\" }");
        // An object stands for a texture value even when it has no "texture" key, as one that
        // gives only a scale or an offset. Scale and offset are pairs of numbers.
        out.kind = MaterialValue::kTexture;
        return OnlyKeys(value, place, { "texture", "scale", "offset" }) && Name(value, "texture", place, out.texture, false) &&
               Floats(value, "scale", place, out.scale, 2) && Floats(value, "offset", place, out.offset, 2);
    }
}
