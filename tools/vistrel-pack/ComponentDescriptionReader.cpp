// The engine components an object of a scene description may carry (a mesh
// filter and its renderer, a camera, a light) and a scene's render settings.
#include "tools/vistrel-pack/DescriptionReader.h"

#include <cmath>

namespace description_reading
{
    namespace
    {
        // What a name of the description's assets stands for, for messages about the wrong kind.
        const char* AssetKind(const SceneDescription& description, const std::string& name)
        {
            // Kinds are searched in the order texture, mesh, material, and the first match wins,
            // so a name used by two kinds is reported as the earlier one.
            for (const TextureDescription& texture : description.textures)
            {
                if (texture.name == name)
                    return "texture";
            }
            for (const MeshDescription& mesh : description.meshes)
            {
                if (mesh.name == name)
                    return "mesh";
            }
            for (const MaterialDescription& material : description.materials)
            {
                if (material.name == name)
                    return "material";
            }
            return nullptr;
        }

        // At least 0.01 beyond, and still beyond once stored: far out, floats lie further apart than that.
        bool LiesBeyond(float end, float start)
        {
            // The second test matters for large values: near 1e7 neighbouring floats are 1 apart,
            // so adding 0.01 rounds back to `start`, and an equal `end` would pass the first test.
            return end >= start + 0.01f && end > start;
        }

        // Empty when `name` is an asset of `kind`, else the problem.
        std::string WrongAsset(const SceneDescription& description, const std::string& name, const char* kind)
        {
            const char* found = AssetKind(description, name);
            if (found == nullptr)
                return std::string("no ") + kind + " of the description is named '" + name + "'";
            // Compared as strings, since comparing the two char pointers would test addresses and
            // not text. A texture "Wood" asked for as a material gives "'Wood' is a texture, not a
            // material".
            return std::string(found) == kind ? std::string() : "'" + name + "' is a " + found + ", not a " + kind;
        }
    }

    // An absent key succeeds and leaves `out` untouched, so an unset optional means "not given"
    // and differs from any value written in the description. The other Optional readers below keep
    // the same rule.
    bool DescriptionReader::OptionalNumber(const Value& parent, const char* key, const std::string& place, double low, double high,
                                           std::optional<float>& out)
    {
        if (!parent.HasMember(key))
            return true;
        double value = 0;
        if (!Number(parent, key, place, low, high, value))
            return false;
        // The limits were applied to the double; narrowing may still round the value, which is why
        // later comparisons between two fields work on the stored floats.
        out = static_cast<float>(value);
        return true;
    }

    bool DescriptionReader::OptionalBool(const Value& parent, const char* key, const std::string& place, std::optional<bool>& out)
    {
        const auto found = parent.FindMember(key);
        if (found == parent.MemberEnd())
            return true;
        // JSON's true and false are the accepted forms; the numbers 0 and 1 are refused.
        if (!found->value.IsBool())
            return Fail(Member(place, key), "expected true or false");
        out = found->value.GetBool();
        return true;
    }

    bool DescriptionReader::OptionalFloats(const Value& parent, const char* key, const std::string& place, unsigned count,
                                           std::optional<std::vector<float>>& out)
    {
        if (!parent.HasMember(key))
            return true;
        // Read into a local first, so a failed read leaves `out` as it was.
        std::vector<float> values(count);
        if (!Floats(parent, key, place, values.data(), count))
            return false;
        out = values;
        return true;
    }

    // Maps a word of the description to the number stored for it; `Whole` is deduced from the
    // field's optional type. As the template is defined in this source file, the calls here
    // instantiate it, and a call from another source file would need an explicit instantiation.
    template<class Whole>
    bool DescriptionReader::OptionalChoice(const Value& parent, const char* key, const std::string& place,
                                           std::initializer_list<std::pair<const char*, int32_t>> choices, std::optional<Whole>& out)
    {
        if (!parent.HasMember(key))
            return true;
        int32_t value = 0;
        if (!ReadChoice(parent, key, place, choices, value))
            return false;
        // Each number in a choice list must fit the field's type: the camera's "tier" is -1, so
        // its field has to be signed to keep that value.
        out = static_cast<Whole>(value);
        return true;
    }

    // Reads the mesh name first, because whether a renderer is allowed depends on it. Each
    // component's optional is created when its key is present, so an empty JSON object still
    // yields a component with its settings unset. On failure `out` may be partly filled.
    bool DescriptionReader::ReadComponents(const Value& object, const std::string& place, ObjectDescription& out)
    {
        if (!Name(object, "mesh", place, out.mesh, false))
            return false;
        if (object.HasMember("mesh"))
        {
            // The name is looked up among the assets m_Out holds at this moment, so textures,
            // meshes and materials must be read before the objects that use them.
            const std::string problem = WrongAsset(*m_Out, out.mesh, "mesh");
            if (!problem.empty())
                return Fail(Member(place, "mesh"), problem);
        }
        const auto renderer = object.FindMember("renderer");
        if (renderer != object.MemberEnd())
        {
            // The reverse is allowed: an object may have a "mesh" without a "renderer".
            if (!object.HasMember("mesh"))
                return Fail(Member(place, "renderer"), "a renderer draws the object's \"mesh\", and there is none");
            if (!ReadRenderer(renderer->value, Member(place, "renderer"), out.renderer.emplace()))
                return false;
        }
        // A skinned renderer names its mesh under its own key, so the object needs no "mesh" for
        // it.
        const auto skinned = object.FindMember("skinnedRenderer");
        if (skinned != object.MemberEnd())
        {
            // An object has one renderer.
            if (renderer != object.MemberEnd())
                return Fail(Member(place, "skinnedRenderer"), "the object already has a \"renderer\"");
            if (!ReadSkinnedRenderer(skinned->value, Member(place, "skinnedRenderer"), out.skinnedRenderer.emplace()))
                return false;
        }
        const auto camera = object.FindMember("camera");
        if (camera != object.MemberEnd() && !ReadCamera(camera->value, Member(place, "camera"), out.camera.emplace()))
            return false;
        const auto light = object.FindMember("light");
        // An absent light counts as success, which ends the whole read well.
        return light == object.MemberEnd() || ReadLight(light->value, Member(place, "light"), out.light.emplace());
    }

    // The key check stays apart from ReadRendererValues because a skinned renderer shares the
    // values but accepts more keys. The object test must come first, as the later calls look up
    // members.
    bool DescriptionReader::ReadRenderer(const Value& value, const std::string& place, RendererDescription& out)
    {
        return Object(value, place) && OnlyKeys(value, place, { "materials", "castShadows", "receiveShadows" }) &&
               ReadRendererValues(value, place, out);
    }

    // The caller must already have established that `value` is an object and checked its keys.
    // Shared by plain and skinned renderers.
    bool DescriptionReader::ReadRendererValues(const Value& value, const std::string& place, RendererDescription& out)
    {
        out.place = place;
        if (!OptionalChoice(value, "castShadows", place, { { "off", 0 }, { "on", 1 }, { "twoSided", 2 }, { "shadowsOnly", 3 } }, out.castShadows) ||
            !OptionalBool(value, "receiveShadows", place, out.receiveShadows))
            return false;
        const Value* materials = Array(value, "materials", place);
        if (materials == nullptr)
            return false;
        for (unsigned i = 0; i < materials->Size(); ++i)
        {
            const std::string element = Element(Member(place, "materials"), i);
            const Value& material = (*materials)[i];
            if (!material.IsString())
                return Fail(element, "expected the name of a material");
            // Built with the explicit length, since a JSON string may contain a NUL that would cut
            // a plain C string short.
            const std::string name(material.GetString(), material.GetStringLength());
            const std::string problem = WrongAsset(*m_Out, name, "material");
            if (!problem.empty())
                return Fail(element, problem);
            // Order and repeats are kept, so one material may be listed several times.
            out.materials.push_back(name);
        }
        return true;
    }

    bool DescriptionReader::ReadSkinnedRenderer(const Value& value, const std::string& place, SkinnedRendererDescription& out)
    {
        if (!Object(value, place) ||
            !OnlyKeys(value, place, { "mesh", "bones", "rootBone", "materials", "castShadows", "receiveShadows", "blendShapeWeights" }) ||
            !ReadRendererValues(value, place, out) || !Name(value, "mesh", place, out.mesh, true) ||
            !Name(value, "rootBone", place, out.rootBone, false))
            return false;
        // Done after the chain above has succeeded, so out.mesh holds the name that was read.
        const std::string problem = WrongAsset(*m_Out, out.mesh, "mesh");
        if (!problem.empty())
            return Fail(Member(place, "mesh"), problem);
        // A root bone left out also leaves this string empty. Refusing an empty one that was
        // written out lets an empty string mean "not given" from here on.
        if (value.HasMember("rootBone") && out.rootBone.empty())
            return Fail(Member(place, "rootBone"), "must not be empty");
        const Value* bones = Array(value, "bones", place);
        if (bones == nullptr)
            return false;
        // Bones are kept as path text in the order given. Whether an object lies at each path is
        // not checked here: the packer resolves them once the scene's whole hierarchy exists, so a
        // path may name an object described later.
        for (unsigned i = 0; i < bones->Size(); ++i)
        {
            const Value& bone = (*bones)[i];
            if (!bone.IsString() || bone.GetStringLength() == 0)
                return Fail(Element(Member(place, "bones"), i), "expected the path of an object");
            out.bones.emplace_back(bone.GetString(), bone.GetStringLength());
        }
        const auto weights = value.FindMember("blendShapeWeights");
        if (weights == value.MemberEnd())
            return true;
        const std::string weightsPlace = Member(place, "blendShapeWeights");
        if (!Object(weights->value, weightsPlace))
            return false;
        for (const auto& member : weights->value.GetObject())
        {
            std::string name;
            if (!KeyName(member.name, weightsPlace, name))
                return false;
            const std::string weightPlace = Member(weightsPlace, name);
            // RapidJSON keeps repeated members of an object, so the same name can come round
            // again. With {"Bulge": 10, "Bulge": 20} the second entry fails here instead of adding
            // a second weight.
            for (const auto& [existing, ignored] : out.blendShapeWeights)
            {
                if (existing == name)
                    return Fail(weightPlace, "given twice");
            }
            // The type test guards GetDouble, which requires a number. The finite test is needed
            // on its own because a NaN compares false with the limit and would slip past it.
            // Values from -1e6 to 1e6 are accepted, both ends included; whether the mesh has a
            // blend shape of that name is not checked here.
            if (!member.value.IsNumber() || !std::isfinite(member.value.GetDouble()) || std::fabs(member.value.GetDouble()) > 1e6)
                return Fail(weightPlace, "expected a number");
            out.blendShapeWeights.emplace_back(name, static_cast<float>(member.value.GetDouble()));
        }
        return true;
    }

    // Each setting is optional and stays unset when left out. The chain stops at the first
    // problem, so one message is reported even when several keys are wrong, and the checks that
    // compare fields run after all of them have been read.
    bool DescriptionReader::ReadCamera(const Value& value, const std::string& place, CameraDescription& out)
    {
        out.place = place;
        // The lowest "far" of 0.02 is the lowest "near" of 0.01 plus the required gap of 0.01.
        if (!Object(value, place) ||
            !OnlyKeys(value, place,
                      { "clear", "background", "renderingPath", "fieldOfView", "near", "far", "orthographic", "orthographicSize", "depth",
                        "viewport", "hdr", "msaa" }) ||
            !OptionalChoice(value, "clear", place, { { "skybox", 1 }, { "color", 2 }, { "depth", 3 }, { "nothing", 4 } }, out.clearFlags) ||
            !OptionalFloats(value, "background", place, 4, out.background) ||
            !OptionalChoice(value, "renderingPath", place,
                            { { "tier", -1 }, { "vertexLit", 0 }, { "forward", 1 }, { "deferredLighting", 2 }, { "deferred", 3 } },
                            out.renderingPath) ||
            !OptionalNumber(value, "fieldOfView", place, 1e-5, 179, out.fieldOfView) ||
            !OptionalNumber(value, "near", place, 0.01, 1e7, out.nearClip) || !OptionalNumber(value, "far", place, 0.02, 1e7, out.farClip) ||
            !OptionalBool(value, "orthographic", place, out.orthographic) ||
            !OptionalNumber(value, "orthographicSize", place, 1e-5, 1e7, out.orthographicSize) ||
            !OptionalNumber(value, "depth", place, -1e6, 1e6, out.depth) || !OptionalFloats(value, "viewport", place, 4, out.viewport) ||
            !OptionalBool(value, "hdr", place, out.hdr) || !OptionalBool(value, "msaa", place, out.msaa))
            return false;
        // The engine would move a far plane that is not beyond the near one.
        if (out.farClip.has_value() || out.nearClip.has_value())
        {
            // A plane left out is stood in for by 1000 for far or 0.3 for near. A lone "near" of
            // 2000 therefore fails against 1000, and a lone "far" of 0.305 fails against 0.3. The
            // message names "far" in both cases.
            if (!LiesBeyond(out.farClip.value_or(1000.0f), out.nearClip.value_or(0.3f)))
                return Fail(Member(place, "far"), "must lie at least 0.01 beyond the near plane");
        }
        // The last two of the four numbers are width and height. Zero is refused as well as
        // negative values, while the first two numbers are not limited here.
        if (out.viewport.has_value() && ((*out.viewport)[2] <= 0 || (*out.viewport)[3] <= 0))
            return Fail(Member(place, "viewport"), "width and height must be above 0");
        return true;
    }

    // Settings are not checked against the light's type: a directional light with a "spotAngle" is
    // accepted as long as the angle lies in its range. An intensity or range of 0 is allowed.
    bool DescriptionReader::ReadLight(const Value& value, const std::string& place, LightDescription& out)
    {
        out.place = place;
        return Object(value, place) && OnlyKeys(value, place, { "type", "color", "intensity", "range", "spotAngle", "shadows" }) &&
               OptionalChoice(value, "type", place, { { "spot", 0 }, { "directional", 1 }, { "point", 2 } }, out.type) &&
               OptionalFloats(value, "color", place, 4, out.color) && OptionalNumber(value, "intensity", place, 0, 1e6, out.intensity) &&
               OptionalNumber(value, "range", place, 0, 1e7, out.range) && OptionalNumber(value, "spotAngle", place, 1, 179, out.spotAngle) &&
               OptionalChoice(value, "shadows", place, { { "none", 0 }, { "hard", 1 }, { "soft", 2 } }, out.shadows);
    }

    // Unlike the component readers, this takes the enclosing scene and finds its own key. Fog
    // distances may be negative, and they are compared whatever the fog mode is. A missing end
    // counts as 300 and a missing start as 0, so a lone "fogStart" of 300 fails while one of 299
    // passes.
    bool DescriptionReader::ReadRenderSettings(const Value& scene, const std::string& scenePlace, RenderSettingsDescription& out)
    {
        const std::string place = Member(scenePlace, "renderSettings");
        // Set before the key is looked up, so the settings carry a place even for a scene that
        // gives none.
        out.place = place;
        const auto found = scene.FindMember("renderSettings");
        if (found == scene.MemberEnd())
            return true;
        const Value& value = found->value;
        // The ambient mode numbers are not consecutive: "flat" is 3, and no word stands for 2.
        if (!Object(value, place) ||
            !OnlyKeys(value, place,
                      { "ambientMode", "ambientSky", "ambientEquator", "ambientGround", "ambientIntensity", "fog", "fogMode", "fogColor", "fogDensity",
                        "fogStart", "fogEnd" }) ||
            !OptionalChoice(value, "ambientMode", place, { { "skybox", 0 }, { "trilight", 1 }, { "flat", 3 } }, out.ambientMode) ||
            !OptionalFloats(value, "ambientSky", place, 4, out.ambientSky) || !OptionalFloats(value, "ambientEquator", place, 4, out.ambientEquator) ||
            !OptionalFloats(value, "ambientGround", place, 4, out.ambientGround) ||
            !OptionalNumber(value, "ambientIntensity", place, 0, 8, out.ambientIntensity) || !OptionalBool(value, "fog", place, out.fog) ||
            !OptionalChoice(value, "fogMode", place, { { "linear", 1 }, { "exponential", 2 }, { "exponentialSquared", 3 } }, out.fogMode) ||
            !OptionalFloats(value, "fogColor", place, 4, out.fogColor) || !OptionalNumber(value, "fogDensity", place, 0, 1, out.fogDensity) ||
            !OptionalNumber(value, "fogStart", place, -1e7, 1e7, out.fogStart) || !OptionalNumber(value, "fogEnd", place, -1e7, 1e7, out.fogEnd))
            return false;
        // The engine would move an end that is not beyond the start.
        if ((out.fogStart.has_value() || out.fogEnd.has_value()) && !LiesBeyond(out.fogEnd.value_or(300.0f), out.fogStart.value_or(0.0f)))
            return Fail(Member(place, "fogEnd"), "must lie at least 0.01 beyond the fog's start");
        return true;
    }
}
