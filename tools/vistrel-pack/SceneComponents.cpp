/*
 * Makes the components an object describes and copies the described values into them through their
 * setters, leaving a component's own value wherever the description gives none. AddSceneComponents
 * works on one object and looks assets up by name; SetSkinnedRendererBones must follow once the
 * whole hierarchy stands, because bones are found by scene path and must lie below the renderer's
 * object. Work stops at the first problem, with its place in `error`; components added before it
 * stay on the object and in `added`. FillRenderSettings stands apart and cannot fail.
 */
#include "tools/vistrel-pack/SceneComponents.h"

#include "core/math/ColorRGBA.h"
#include "core/math/Rectf.h"
#include "core/scripting/ScriptingTypes.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/shaders/Material.h"
#include "lighting/lights/Light.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "rendering/renderers/RendererTypes.h"
#include "rendering/renderers/mesh/MeshFilter.h"
#include "rendering/renderers/mesh/MeshRenderer.h"
#include "rendering/renderers/skinned/SkinnedMeshRenderer.h"
#include "tools/vistrel-pack/SceneDescription.h"

namespace
{
    // T and `className` must name the same class: the component is made by name, and Is<T>()
    // checks the result before the static_cast relies on it. Null means it could not be made or is
    // of another kind; only a component that passes is listed in `added`.
    template<class T>
    T* AddComponent(GameObject& gameObject, const char* className, std::vector<Object*>& added)
    {
        Zeroza::Component* component = AddComponentByName(gameObject, className);
        if (component == nullptr || !component->Is<T>())
            return nullptr;
        added.push_back(component);
        return static_cast<T*>(component);
    }

    // Takes the first four numbers in the order ColorRGBA's constructor expects them. They are
    // indexed without a check, so the list must hold at least four.
    ColorRGBA Colour(const std::vector<float>& values)
    {
        return ColorRGBA(values[0], values[1], values[2], values[3]);
    }

    // Materials and shadows, which both kinds of renderer take.
    bool SetRendererValues(Renderer& renderer, const RendererDescription& wanted, const AssetResolver& findAsset, std::string& error)
    {
        dynamic_array<int32_t> materials;
        for (const std::string& name : wanted.materials)
        {
            // dynamic_cast gives null both for a name that finds nothing and for an asset that is
            // no Material, so one test covers the two cases.
            const auto* material = dynamic_cast<Material*>(findAsset(name));
            if (material == nullptr)
            {
                error = wanted.place + ".materials: the material '" + name + "' was not built";
                return false;
            }
            materials.push_back(material->GetInstanceID());
        }
        // Handed over only after every name was found, so a missing material leaves the renderer's
        // own list as it was. An empty description sets an empty list.
        renderer.SetMaterialArray(materials);
        // The tests ask whether a value was given, not whether it is true: a described `false` for
        // receiving shadows clears the flag, while a missing one leaves it alone.
        if (wanted.castShadows.has_value())
            renderer.SetShadowCastingMode(*wanted.castShadows);
        if (wanted.receiveShadows.has_value())
            renderer.SetFlagField(RendererFlags::kReceiveShadows, *wanted.receiveShadows ? 1u : 0u);
        return true;
    }

    bool AddRenderer(GameObject& gameObject, const ObjectDescription& described, const AssetResolver& findAsset, std::vector<Object*>& added,
                     std::string& error)
    {
        Mesh* mesh = dynamic_cast<Mesh*>(findAsset(described.mesh));
        auto* filter = AddComponent<MeshFilter>(gameObject, "MeshFilter", added);
        if (mesh == nullptr || filter == nullptr)
        {
            error = described.place + ".mesh: the mesh '" + described.mesh + "' was not built";
            return false;
        }
        // An object may name a mesh without describing a renderer; it then gets the MeshFilter
        // alone, still holding the mesh.
        if (described.renderer.has_value())
        {
            auto* renderer = AddComponent<MeshRenderer>(gameObject, "MeshRenderer", added);
            if (renderer == nullptr)
            {
                error = described.renderer->place + ": this engine has no MeshRenderer";
                return false;
            }
            if (!SetRendererValues(*renderer, *described.renderer, findAsset, error))
                return false;
        }
        // Set once the renderer exists, so that the filter hands it the mesh.
        filter->SetSharedMesh(mesh->GetInstanceID());
        return true;
    }

    // Its bones need the object's hierarchy, which is made later (SetSkinnedRendererBones).
    bool AddSkinnedRenderer(GameObject& gameObject, const SkinnedRendererDescription& wanted, const AssetResolver& findAsset,
                            std::vector<Object*>& added, std::string& error)
    {
        Mesh* mesh = dynamic_cast<Mesh*>(findAsset(wanted.mesh));
        if (mesh == nullptr)
        {
            error = wanted.place + ".mesh: the mesh '" + wanted.mesh + "' was not built";
            return false;
        }
        auto* renderer = AddComponent<SkinnedMeshRenderer>(gameObject, "SkinnedMeshRenderer", added);
        if (renderer == nullptr)
        {
            error = wanted.place + ": this engine has no SkinnedMeshRenderer";
            return false;
        }
        if (!SetRendererValues(*renderer, wanted, findAsset, error))
            return false;
        // The mesh goes in before the blend shape weights, whose indices count this mesh's shapes.
        renderer->SetMesh(mesh);
        // A bind pose belongs to one bone, so the two counts must be equal: a mesh with 5 bind
        // poses refuses a list of 4 bones, and one with none takes only an empty list. Checking
        // here, before the bones are looked up, lets the error name the mesh.
        const size_t boneCount = mesh->GetBindposes().size();
        if (wanted.bones.size() != boneCount)
        {
            error = wanted.place + ".bones: the mesh '" + wanted.mesh + "' is weighted to " + std::to_string(boneCount) + " bones, and " +
                    std::to_string(wanted.bones.size()) + " are given";
            return false;
        }
        for (const auto& [name, weight] : wanted.blendShapeWeights)
        {
            // The lookup needs somewhere to put an exception, but a missing shape is told by the
            // negative index alone. The cast to unsigned below relies on that test having come
            // first.
            ScriptingExceptionPtr exception{};
            const int32_t index = mesh->GetBlendShapeIndex(name.c_str(), &exception);
            if (index < 0)
            {
                error = wanted.place + ".blendShapeWeights." + name + ": the mesh '" + wanted.mesh + "' has no blend shape of this name";
                return false;
            }
            renderer->SetBlendShapeWeight(static_cast<uint32_t>(index), weight);
        }
        return true;
    }

    // The Transform of the object at `path`, which must be `owner` or lie below it.
    Transform* FindBone(const std::string& path, const std::string& place, const Transform& owner, const TransformFinder& findTransform,
                        std::string& error)
    {
        // Returns null with the reason in `error`. A path that leads nowhere and one that leads to
        // an object outside the owner's hierarchy get different messages, since the cure in the
        // description differs.
        Transform* bone = findTransform(path);
        if (bone == nullptr)
            error = place + ": no object of the scene has the path '" + path + "'";
        else if (!bone->IsChildOf(owner))
            error = place + ": '" + path + "' is neither the renderer's object nor one below it";
        else
            return bone;
        return nullptr;
    }

    // Each value is written only when described, so a new camera keeps its own setting for the
    // rest. Zero and false count as given: a depth of 0 is set, a missing depth is not. The
    // viewport's list is indexed without a check and must hold four numbers.
    void SetCamera(Camera& camera, const CameraDescription& wanted)
    {
        if (wanted.clearFlags.has_value())
            camera.SetClearFlags(*wanted.clearFlags);
        if (wanted.background.has_value())
            camera.SetBackgroundColor(Colour(*wanted.background));
        if (wanted.renderingPath.has_value())
            camera.SetRenderingPath(*wanted.renderingPath);
        if (wanted.fieldOfView.has_value())
            camera.SetFieldOfView(*wanted.fieldOfView);
        if (wanted.nearClip.has_value())
            camera.SetNear(*wanted.nearClip);
        if (wanted.farClip.has_value())
            camera.SetFar(*wanted.farClip);
        if (wanted.orthographic.has_value())
            camera.SetOrthographic(*wanted.orthographic);
        if (wanted.orthographicSize.has_value())
            camera.SetOrthographicSize(*wanted.orthographicSize);
        if (wanted.depth.has_value())
            camera.SetDepth(*wanted.depth);
        if (wanted.viewport.has_value())
            camera.SetNormalizedViewportRect(Rectf{ (*wanted.viewport)[0], (*wanted.viewport)[1], (*wanted.viewport)[2], (*wanted.viewport)[3] });
        if (wanted.hdr.has_value())
            camera.SetHDR(*wanted.hdr);
        if (wanted.msaa.has_value())
            camera.SetAllowMSAA(*wanted.msaa);
    }

    // Follows the same rule as SetCamera: an intensity of 0 is written, a missing one leaves the
    // light's own value.
    void SetLight(Light& light, const LightDescription& wanted)
    {
        if (wanted.type.has_value())
            light.SetType(*wanted.type);
        if (wanted.color.has_value())
            light.SetColor(Colour(*wanted.color));
        if (wanted.intensity.has_value())
            light.SetIntensity(*wanted.intensity);
        if (wanted.range.has_value())
            light.SetRange(*wanted.range);
        if (wanted.spotAngle.has_value())
            light.SetSpotAngle(*wanted.spotAngle);
        if (wanted.shadows.has_value())
            light.SetShadows(*wanted.shadows);
    }
}

bool AddSceneComponents(GameObject& gameObject, const ObjectDescription& described, const AssetResolver& findAsset,
                        std::vector<Object*>& added, std::string& error)
{
    // An empty mesh name means no MeshFilter, and `renderer` is then not looked at either, since
    // AddRenderer is its only reader. The && keeps AddRenderer from running, and so from failing,
    // for such an object.
    if (!described.mesh.empty() && !AddRenderer(gameObject, described, findAsset, added, error))
        return false;
    if (described.skinnedRenderer.has_value() && !AddSkinnedRenderer(gameObject, *described.skinnedRenderer, findAsset, added, error))
        return false;
    if (described.camera.has_value())
    {
        auto* camera = AddComponent<Camera>(gameObject, "Camera", added);
        if (camera == nullptr)
        {
            error = described.camera->place + ": this engine has no Camera";
            return false;
        }
        SetCamera(*camera, *described.camera);
    }
    if (described.light.has_value())
    {
        auto* light = AddComponent<Light>(gameObject, "Light", added);
        if (light == nullptr)
        {
            error = described.light->place + ": this engine has no Light";
            return false;
        }
        SetLight(*light, *described.light);
    }
    return true;
}

// The bone list keeps the description's order, because the position of a bone ties it to the bind
// pose at the same index of the mesh. SetBones runs after every path was found, so a bad path
// leaves the renderer's bones unchanged; a bad root bone is noticed only after the bones are set.
bool SetSkinnedRendererBones(SkinnedMeshRenderer& renderer, const SkinnedRendererDescription& described, const TransformFinder& findTransform,
                             std::string& error)
{
    const Transform& owner = renderer.GetTransform();
    std::vector<int32_t> bones;
    for (size_t i = 0; i < described.bones.size(); ++i)
    {
        // The index goes into the place, so a wrong third path is reported under ".bones[2]".
        const Transform* bone = FindBone(described.bones[i], described.place + ".bones[" + std::to_string(i) + "]", owner, findTransform, error);
        if (bone == nullptr)
            return false;
        bones.push_back(bone->GetInstanceID());
    }
    renderer.SetBones(bones.data(), bones.size());
    // An empty root bone means none was described, and the renderer keeps the one it has.
    if (described.rootBone.empty())
        return true;
    Transform* root = FindBone(described.rootBone, described.place + ".rootBone", owner, findTransform, error);
    if (root == nullptr)
        return false;
    renderer.SetRootBone(root);
    return true;
}

// value_or falls back on the setting's present value, so an undescribed field is written back
// unchanged. The colours need their own test because the description holds them as lists of
// numbers that Colour must convert.
void FillRenderSettings(RenderSettings& settings, const RenderSettingsDescription& described)
{
    settings.m_AmbientMode = described.ambientMode.value_or(settings.m_AmbientMode);
    if (described.ambientSky.has_value())
        settings.m_AmbientSkyColor = Colour(*described.ambientSky);
    if (described.ambientEquator.has_value())
        settings.m_AmbientEquatorColor = Colour(*described.ambientEquator);
    if (described.ambientGround.has_value())
        settings.m_AmbientGroundColor = Colour(*described.ambientGround);
    settings.m_AmbientIntensity = described.ambientIntensity.value_or(settings.m_AmbientIntensity);
    settings.m_Fog = described.fog.value_or(settings.m_Fog);
    settings.m_FogMode = described.fogMode.value_or(settings.m_FogMode);
    if (described.fogColor.has_value())
        settings.m_FogColor = Colour(*described.fogColor);
    settings.m_FogDensity = described.fogDensity.value_or(settings.m_FogDensity);
    settings.m_LinearFogStart = described.fogStart.value_or(settings.m_LinearFogStart);
    settings.m_LinearFogEnd = described.fogEnd.value_or(settings.m_LinearFogEnd);
}
