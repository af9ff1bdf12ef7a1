#include "tools/vistrel-pack/DataFolderPacker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "assets/resources/ResourceManager.h"
#include "core/log/Console.h"
#include "core/utilities/GUID.h"
#include "core/utilities/Hash128.h"
#include "files/filesystem/AtomicFileWrite.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/shaders/BuiltinResourceFinder.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderNameRegistry.h"
#include "graphics/textures/Texture2D.h"
#include "lighting/gi/LightmapSettings.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/managers/ManagerContext.h"
#include "objects/managers/PreloadData.h"
#include "objects/managers/TagManager.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/settings/BuildSettings.h"
#include "objects/settings/PlayerSettings.h"
#include "objects/settings/QualitySettings.h"
#include "objects/transforms/Transform.h"
#include "objects/types/ObjectModelStartup.h"
#include "rendering/camera/CameraScreenHooks.h"
#include "rendering/camera/GraphicsSettings.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "rendering/renderers/skinned/SkinnedMeshRenderer.h"
#include "scripting/calls/MonoManager.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "scripting/scripts/MonoScript.h"
#include "startup/EngineInitialization.h"
#include "tools/vistrel-pack/AssetBuilders.h"
#include "tools/vistrel-pack/DefaultShaders.h"
#include "tools/vistrel-pack/FolderLock.h"
#include "tools/vistrel-pack/MaterialBuilder.h"
#include "tools/vistrel-pack/NameHashes.h"
#include "tools/vistrel-pack/PackInterrupts.h"
#include "tools/vistrel-pack/PrimitiveMeshes.h"
#include "tools/vistrel-pack/SceneComponents.h"
#include "tools/vistrel-pack/SceneDescription.h"
#include "tools/vistrel-pack/ScriptFields.h"
#include "tools/vistrel-pack/ShaderBuilder.h"
#include "tools/vistrel-pack/ShaderProgramBlob.h"
#include "tools/vistrel-pack/SpotCookie.h"

namespace
{
    namespace fs = std::filesystem;

    constexpr const char* kEngineAssembly = "ZerozaEngine.CoreModule.dll";
    // Assembly type flags: the engine's module, and user code that class lookups fall back on.
    constexpr int32_t kEngineAssemblyType = 1;
    constexpr int32_t kUserAssemblyType = 2;
    constexpr const char* kManagersFile = "globalgamemanagers";
    constexpr const char* kManagerAssetsFile = "globalgamemanagers.assets";
    constexpr const char* kBootConfigFile = "boot.config";
    constexpr const char* kAssembliesFile = "ScriptingAssemblies.json";
    constexpr const char* kInitializeOnLoadsFile = "RuntimeInitializeOnLoads.json";
    // One level file per scene: the prefix and the scene's index.
    constexpr const char* kLevelFilePrefix = "level";
    // Marks a folder a pack is still writing, which it removes once every file is in.
    constexpr const char* kUnfinishedMark = ".vistrel-pack-unfinished";
    // Where the player looks for its built-in resources, found by name.
    constexpr const char* kDefaultResourcesFile = "zeroza default resources";
    constexpr int64_t kPreloadDataLocalID = 1;
    // The render settings fall back on this built-in texture for spot lights without a cookie.
    constexpr const char* kDefaultSpotCookieName = "Soft.psd";

    // The global managers this player has, written at local id slot + 1.
    constexpr int32_t kPackedManagerSlots[] = {
        ManagerContext::kPlayerSettings,   ManagerContext::kInputManager,    ManagerContext::kTagManager,
        ManagerContext::kShaderNameRegistry, ManagerContext::kMonoManager,      ManagerContext::kGraphicsSettings, ManagerContext::kTimeManager,
        ManagerContext::kDelayedCallManager, ManagerContext::kBuildSettings,    ManagerContext::kQualitySettings,  ManagerContext::kRuntimeInitializeOnLoadManager,
    };

    // The packer installs no console hook of its own, so none is put back.
    class QuietConsole
    {
    public:
        QuietConsole() { SilenceConsole(); }
        ~QuietConsole() { SetConsolePrintHook(nullptr); }
    };

    // The script as messages name it.
    std::string ScriptName(const ScriptDescription& script)
    {
        return script.assembly + ":" + (script.nameSpace.empty() ? "" : script.nameSpace + ".") + script.className;
    }

    // Tells scripts apart in the packed data. The joined name is kept where it
    // can be split back one way only: its assembly has no ':' and its class no
    // '.'. Any other script ("Game.Hat" beside "Hat" of the namespace "Game")
    // joins its names with NUL, which no name holds and no joined name does.
    std::string ScriptKey(const ScriptDescription& script)
    {
        if (script.assembly.find(':') == std::string::npos && script.className.find('.') == std::string::npos)
            return ScriptName(script);
        return script.assembly + '\0' + script.nameSpace + '\0' + script.className;
    }

    // The company name with its '/' and '\' escaped, so that the first bare '/'
    // after it ends it: names without either join as they always did.
    std::string ProductKey(const std::string& company, const std::string& product)
    {
        std::string key = "product:";
        for (const char c : company)
        {
            if (c == '/' || c == '\\')
                key += '\\';
            key += c;
        }
        return key + "/" + product;
    }

    // The user assemblies the scripts come from, in order of first use.
    void CollectScripts(const std::vector<ObjectDescription>& objects, std::vector<const ScriptDescription*>& scripts,
                        std::vector<std::string>& assemblies)
    {
        for (const ObjectDescription& object : objects)
        {
            for (const ScriptDescription& script : object.scripts)
            {
                scripts.push_back(&script);
                if (std::find(assemblies.begin(), assemblies.end(), script.assembly) == assemblies.end())
                    assemblies.push_back(script.assembly);
            }
            CollectScripts(object.children, scripts, assemblies);
        }
    }

    // Flushed to disk with the serialized files, so that the finished folder survives a crash whole.
    bool WriteTextFile(const fs::path& path, const std::string& text, std::string& error)
    {
        if (WriteFileAtomically(path.c_str(), text.data(), text.size()))
            return true;
        error = "cannot write " + path.string();
        return false;
    }

    // A file's name lives in its folder: flushing the folder keeps the names
    // written or moved in it over a crash.
    bool FlushFolder(const fs::path& folder, std::string& error)
    {
        const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int failure = descriptor < 0 ? errno : 0;
        if (descriptor >= 0)
        {
            if (::fsync(descriptor) != 0)
                failure = errno;
            ::close(descriptor);
        }
        if (failure == 0)
            return true;
        error = "cannot flush " + folder.string() + " to disk: " + std::strerror(failure);
        return false;
    }

    std::string BootConfigText(const SceneDescription& description)
    {
        std::string text;
        for (const auto& [key, value] : description.boot)
            text += key + "=" + value + "\n";
        return text;
    }

    std::string ScriptingAssembliesJson(const std::vector<std::string>& userAssemblies)
    {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
        json.StartObject();
        json.Key("names");
        json.StartArray();
        json.String(kEngineAssembly);
        for (const std::string& assembly : userAssemblies)
            json.String(assembly.c_str(), static_cast<rapidjson::SizeType>(assembly.size()));
        json.EndArray();
        json.Key("types");
        json.StartArray();
        json.Int(kEngineAssemblyType);
        for (size_t i = 0; i < userAssemblies.size(); ++i)
            json.Int(kUserAssemblyType);
        json.EndArray();
        json.EndObject();
        return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
    }

    void ListAssemblies(const std::vector<std::string>& userAssemblies)
    {
        dynamic_array<core::string> names;
        dynamic_array<int32_t> types;
        names.push_back(core::string(kEngineAssembly));
        types.push_back(kEngineAssemblyType);
        for (const std::string& assembly : userAssemblies)
        {
            names.push_back(core::string(assembly.c_str()));
            types.push_back(kUserAssemblyType);
        }
        SetScriptingAssemblyList(names, types);
    }

    // Builds the engine objects of one description, maps each to its file and
    // local id, writes the files and destroys the objects again.
    class Packer
    {
    public:
        Packer(const SceneDescription& description, const fs::path& folder) : m_Description(description), m_Folder(folder) {}
        ~Packer();

        bool Build(std::string& error);
        bool Write(std::string& error);

    private:
        template<class T>
        T& Create()
        {
            Object* object = Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault);
            m_Created.push_back(object);
            return *static_cast<T*>(object);
        }
        std::string FilePath(const std::string& name) const { return (m_Folder / name).string(); }
        void Place(Object& object, const std::string& file, int64_t localID);
        Object* FindAsset(const std::string& name) const
        {
            const auto found = m_Assets.find(name);
            return found != m_Assets.end() ? found->second : nullptr;
        }

        bool CreateManagers(std::string& error);
        bool CheckUserTagsAndLayers(std::string& error) const;
        bool CreateScripts(std::string& error);
        bool CreateAssets(int64_t& localID, std::string& error);
        Shader& NewShader();
        Shader* CreateShader(const ShaderDescription& described, const std::string& file, int64_t localID, std::string& error,
                             Shader* made = nullptr);
        bool CreateMaterials(int64_t& localID, std::string& error);
        bool CreateDefaultResources(std::string& error);
        bool CreateScene(size_t index, std::string& error);
        // The referenced paths that begin with an object's path, which is the
        // first `length` bytes of each; an object's whole path is never made,
        // as it repeats every name above it.
        struct PathPrefix
        {
            size_t low = 0;
            size_t high = 0;
            size_t length = 0;
        };
        PathPrefix Extended(PathPrefix prefix, std::string_view text) const;
        void CollectReferencedPaths(const ObjectDescription& described);
        bool CreateObject(const ObjectDescription& described, Transform* parent, PathPrefix parentPath, const std::string& file,
                          int64_t& localID, std::string& error);
        bool ResolveSceneReferences(std::string& error);
        bool ResolveTagAndLayer(const ObjectDescription& described, uint16_t& tag, uint32_t& layer, std::string& error) const;

        const SceneDescription& m_Description;
        fs::path m_Folder;
        PersistentManager m_Writer;
        std::vector<std::string> m_Files;
        std::vector<Object*> m_Created;
        std::vector<GameObject*> m_Roots;
        std::vector<std::string> m_UserAssemblies;
        std::vector<const ScriptDescription*> m_ScriptUses;
        std::map<std::string, MonoScript*> m_Scripts;
        // Textures and meshes by name, for the scenes' references.
        std::map<std::string, Object*> m_Assets;
        // Shaders by shader name, the default ones included.
        std::map<std::string, Shader*> m_Shaders;
        // The description's own shaders, which its materials may use.
        std::map<std::string, Shader*> m_DescribedShaders;
        // The program blob fields each packed shader's write gets.
        std::map<const Object*, dynamic_array<uint8_t>> m_ShaderBlobs;
        TagManager* m_Tags = nullptr;
        PreloadData* m_Preload = nullptr;

        // The scene being built: the paths its bones and script fields name, sorted,
        // the objects at those paths, and the script components to fill.
        std::vector<std::string> m_ReferencedPaths;
        std::map<std::string, GameObject*> m_ScenePaths;
        std::vector<std::pair<const ScriptDescription*, MonoBehaviour*>> m_SceneScripts;
        // Skinned renderers, whose bones are set once the scene's hierarchy is made.
        std::vector<std::pair<const SkinnedRendererDescription*, SkinnedMeshRenderer*>> m_SceneSkins;
    };

    Packer::~Packer()
    {
        for (GameObject* root : m_Roots)
            DestroyObjectWithChecks(root, 0);
        for (auto it = m_Created.rbegin(); it != m_Created.rend(); ++it)
            Object::DestroyAndUnregister(*it);
    }

    void Packer::Place(Object& object, const std::string& file, int64_t localID)
    {
        m_Writer.MakeObjectPersistent(object, file.c_str(), localID);
        if (std::find(m_Files.begin(), m_Files.end(), file) == m_Files.end())
            m_Files.push_back(file);
    }

    bool Packer::Build(std::string& error)
    {
        for (const SceneDescriptionScene& scene : m_Description.scenes)
            CollectScripts(scene.objects, m_ScriptUses, m_UserAssemblies);
        if (!CreateManagers(error) || !CreateDefaultResources(error) || !CreateScripts(error))
            return false;
        for (size_t i = 0; i < m_Description.scenes.size(); ++i)
        {
            if (!CreateScene(i, error))
                return false;
        }
        return true;
    }

    bool Packer::CreateManagers(std::string& error)
    {
        // The scripting manager opens the listed assemblies as it wakes.
        ListAssemblies(m_UserAssemblies);
        const ManagerContext& context = GetManagerContext();
        for (int32_t slot : kPackedManagerSlots)
        {
            const TypeInfo* type = context.types[slot];
            if (type == nullptr)
            {
                error = std::string("this engine has no ") + GetManagerContextClassName(slot);
                return false;
            }
            Object* manager = Object::CreateOfType(*type, type, 0, MemLabelId::BaseObject, kCreateObjectDefault);
            m_Created.push_back(manager);
            SetManagerInContext(slot, manager);
            {
                // Opening the assemblies reports every engine class the stand-in images lack.
                QuietConsole quiet;
                AwakeObjectCreatedByCode(*manager);
            }
            Place(*manager, FilePath(kManagersFile), slot + 1);
        }

        auto& player = *static_cast<PlayerSettings*>(context.managers[ManagerContext::kPlayerSettings]);
        player.companyName = core::string(m_Description.companyName.c_str());
        player.productName = core::string(m_Description.productName.c_str());
        player.productGUID = GUIDOfName(ProductKey(m_Description.companyName, m_Description.productName));

        m_Tags = static_cast<TagManager*>(context.managers[ManagerContext::kTagManager]);
        if (!CheckUserTagsAndLayers(error))
            return false;
        m_Tags->ReadUserTags(m_Description.tags);
        std::vector<std::string> layers(TagManager::kLayerCount);
        for (const auto& [index, name] : m_Description.layers)
            layers[index] = name;
        m_Tags->ReadUserLayers(layers);

        auto& build = *static_cast<BuildSettings*>(context.managers[ManagerContext::kBuildSettings]);
        for (const SceneDescriptionScene& scene : m_Description.scenes)
            build.scenes.emplace_back(("Assets/Scenes/" + scene.name + ".zeroza").c_str(), MemLabelId::String);
        build.buildGUID = GUIDOfName("build:" + m_Description.productName);
        build.m_Version = core::string(GetEngineVersionText());

        auto& quality = *static_cast<QualitySettings*>(context.managers[ManagerContext::kQualitySettings]);
        if (!m_Description.qualityLevels.empty())
        {
            dynamic_array<QualityLevel> levels;
            for (const QualityLevelDescription& described : m_Description.qualityLevels)
            {
                QualityLevel& level = levels.emplace_back();
                level.name = core::string(described.name.c_str());
                level.pixelLightCount = described.pixelLightCount;
                level.shadowDistance = described.shadowDistance;
                level.antiAliasing = described.antiAliasing;
                level.vSyncCount = described.vSyncCount;
            }
            quality.SetLevels(levels);
            quality.SetCurrentIndex(m_Description.currentQualityLevel, false);
        }
        return true;
    }

    // The engine's own tags and layers are registered first: a user one of the
    // same name would be refused at every start and could never be chosen.
    bool Packer::CheckUserTagsAndLayers(std::string& error) const
    {
        for (size_t i = 0; i < m_Description.tags.size(); ++i)
        {
            if (m_Tags->StringToTag(m_Description.tags[i]) != TagManager::kUnknownTag)
            {
                error = "tags[" + std::to_string(i) + "]: the engine has a tag of this name";
                return false;
            }
        }
        for (size_t i = 0; i < m_Description.layers.size(); ++i)
        {
            for (uint32_t layer = 0; layer < static_cast<uint32_t>(TagManager::kLayerCount); ++layer)
            {
                if (m_Tags->LayerToString(layer) == m_Description.layers[i].second)
                {
                    error = "layers[" + std::to_string(i) + "].name: the engine has a layer of this name";
                    return false;
                }
            }
        }
        return true;
    }

    // One script asset per script class, in order of first use, after the preload data.
    bool Packer::CreateScripts(std::string& error)
    {
        auto& manager = *static_cast<MonoManager*>(GetManagerContext().managers[ManagerContext::kMonoManager]);
        PreloadData& preload = Create<PreloadData>();
        m_Preload = &preload;
        Place(preload, FilePath(kManagerAssetsFile), kPreloadDataLocalID);
        int64_t localID = kPreloadDataLocalID + 1;
        std::map<ScriptingClassPtr, MonoScript*> scriptsOfClasses;
        for (const ScriptDescription* use : m_ScriptUses)
        {
            const std::string key = ScriptKey(*use);
            if (m_Scripts.count(key) != 0)
                continue;
            ScriptingClassPtr klass = manager.GetClassFromAssembly(use->assembly.c_str(), use->nameSpace.c_str(), use->className.c_str());
            if (klass == nullptr)
            {
                error = use->place + ": no script class '" + ScriptName(*use) + "' in the program's managed images";
                return false;
            }
            // "X.dll" and "X" name one assembly: its class keeps one script,
            // which each spelling's key finds.
            MonoScript*& known = scriptsOfClasses[klass];
            if (known == nullptr)
            {
                MonoScript& script = Create<MonoScript>();
                script.InitFromClass(klass);
                script.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
                Place(script, FilePath(kManagerAssetsFile), localID++);
                preload.AddAsset(script.GetInstanceID());
                manager.AddScript(script.GetInstanceID());
                known = &script;
            }
            MonoScript& script = *known;
            m_Scripts[key] = &script;
            manager.SetScriptHash(HashOfName(key), HashOfName(use->assembly + ":" + script.GetScriptFullClassName().c_str()));
        }
        return CreateAssets(localID, error);
    }

    // The description's textures, meshes, shaders and materials, after the scripts; loaded with the managers.
    bool Packer::CreateAssets(int64_t& localID, std::string& error)
    {
        PreloadData& preload = *m_Preload;
        for (const TextureDescription& described : m_Description.textures)
        {
            Texture2D& texture = Create<Texture2D>();
            if (!FillTexture(texture, described, m_Description.folder, error))
                return false;
            Place(texture, FilePath(kManagerAssetsFile), localID++);
            preload.AddAsset(texture.GetInstanceID());
            m_Assets[described.name] = &texture;
        }
        for (const MeshDescription& described : m_Description.meshes)
        {
            Mesh& mesh = Create<Mesh>();
            mesh.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            const bool filled = described.skinned.has_value() ? FillSkinnedMesh(mesh, described.name, *described.skinned, error)
                                                              : FillPrimitiveMesh(mesh, described.name, described.primitive, error);
            if (!filled)
            {
                error = described.place + (described.skinned.has_value() ? ".skinned: " : ".primitive: ") + error;
                return false;
            }
            Place(mesh, FilePath(kManagerAssetsFile), localID++);
            preload.AddAsset(mesh.GetInstanceID());
            m_Assets[described.name] = &mesh;
        }
        // Every shader exists before any is filled: one may fall back on a shader described after it.
        std::vector<Shader*> made;
        for (const ShaderDescription& described : m_Description.shaders)
        {
            made.push_back(&NewShader());
            m_DescribedShaders[described.name] = made.back();
        }
        for (size_t i = 0; i < made.size(); ++i)
        {
            const ShaderDescription& described = m_Description.shaders[i];
            Shader* shader = CreateShader(described, FilePath(kManagerAssetsFile), localID++, error, made[i]);
            if (shader == nullptr)
                return false;
            preload.AddAsset(shader->GetInstanceID());
            static_cast<ShaderNameRegistry*>(GetManagerContext().managers[ManagerContext::kShaderNameRegistry])
                ->SetShaderName(shader->GetInstanceID(), core::string_ref(described.name.c_str(), described.name.size()));
        }
        return CreateMaterials(localID, error);
    }

    // Materials use the description's shaders: a default shader lies in another file.
    bool Packer::CreateMaterials(int64_t& localID, std::string& error)
    {
        const TextureFinder findTexture = [this](const std::string& name) -> Texture* {
            const auto found = m_Assets.find(name);
            return found != m_Assets.end() && found->second->Is<Texture>() ? static_cast<Texture*>(found->second) : nullptr;
        };
        for (const MaterialDescription& described : m_Description.materials)
        {
            const auto shader = m_DescribedShaders.find(described.shader);
            if (shader == m_DescribedShaders.end())
            {
                error = described.place + ".shader: no shader of the description is named '" + described.shader + "'";
                return false;
            }
            Material& material = Create<Material>();
            if (!FillMaterial(material, described, *shader->second, findTexture, error))
                return false;
            Place(material, FilePath(kManagerAssetsFile), localID++);
            m_Preload->AddAsset(material.GetInstanceID());
            m_Assets[described.name] = &material;
        }
        return true;
    }

    Shader& Packer::NewShader()
    {
        Object* object = Object::CreateOfType(Shader::GetTypeInfo(), &Shader::GetTypeInfo(), 0, MemLabelId::Shader, kCreateObjectDefault);
        m_Created.push_back(object);
        return *static_cast<Shader*>(object);
    }

    // Not awoken: the runtime form would free the parsed form the write needs.
    Shader* Packer::CreateShader(const ShaderDescription& described, const std::string& file, int64_t localID, std::string& error, Shader* made)
    {
        Shader& shader = made != nullptr ? *made : NewShader();
        if (m_Shaders.count(described.name) != 0)
        {
            error = described.place + ".name: a default shader has this name";
            return nullptr;
        }
        // A packed shader looks only among the shaders it stores for the one it falls back on.
        std::vector<int32_t> dependencies;
        const auto fallback = m_DescribedShaders.find(described.fallback);
        if (fallback != m_DescribedShaders.end() && fallback->second != &shader)
            dependencies.push_back(fallback->second->GetInstanceID());
        if (!BuildShader(shader, described, m_Description.folder, dependencies, m_ShaderBlobs[&shader], error))
            return nullptr;
        Place(shader, file, localID);
        m_Shaders[described.name] = &shader;
        return &shader;
    }

    // The meshes the primitives look up by name, then the builtin shaders, then the default spot cookie, at local
    // ids 1, 2, ... in their order, then the table that names each of them as a builtin resource.
    bool Packer::CreateDefaultResources(std::string& error)
    {
        const std::string file = FilePath(kDefaultResourcesFile);
        ResourceManager& table = Create<ResourceManager>();
        int64_t localID = 1;
        for (const DefaultResourceMesh& resource : kDefaultResourceMeshes)
        {
            Mesh& mesh = Create<Mesh>();
            mesh.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            if (!FillPrimitiveMesh(mesh, resource.name, resource.shape, error))
                return false;
            Place(mesh, file, localID++);
            table.AddResource(resource.name, mesh.GetInstanceID());
        }
        auto& names = *static_cast<ShaderNameRegistry*>(GetManagerContext().managers[ManagerContext::kShaderNameRegistry]);
        auto& graphics = *static_cast<GraphicsSettings*>(GetManagerContext().managers[ManagerContext::kGraphicsSettings]);
        for (const DefaultShader& resource : DefaultShaderDescriptions())
        {
            Shader* shader = CreateShader(resource.description, file, localID++, error);
            if (shader == nullptr)
                return false;
            table.AddResource(resource.resourceName, shader->GetInstanceID());
            names.SetShaderName(shader->GetInstanceID(), core::string_ref(resource.description.name.c_str(), resource.description.name.size()));
            // Cameras that ask for depth-normals find their shader through the settings alone.
            if (std::strcmp(resource.resourceName, kDepthNormalsShaderResource) == 0)
                graphics.m_DepthNormals.shader = shader->GetInstanceID();
        }
        Texture2D& cookie = Create<Texture2D>();
        if (!FillSoftSpotCookie(cookie, kDefaultSpotCookieName, error))
            return false;
        Place(cookie, file, localID++);
        table.AddResource(kDefaultSpotCookieName, cookie.GetInstanceID());
        Place(table, file, localID);
        return true;
    }

    bool Packer::CreateScene(size_t index, std::string& error)
    {
        const std::string file = FilePath(kLevelFilePrefix + std::to_string(index));
        m_ScenePaths.clear();
        m_ReferencedPaths.clear();
        for (const ObjectDescription& object : m_Description.scenes[index].objects)
            CollectReferencedPaths(object);
        std::sort(m_ReferencedPaths.begin(), m_ReferencedPaths.end());
        m_ReferencedPaths.erase(std::unique(m_ReferencedPaths.begin(), m_ReferencedPaths.end()), m_ReferencedPaths.end());
        m_SceneScripts.clear();
        m_SceneSkins.clear();
        // No lightmaps: the level's lighting is its defaults.
        Place(Create<LightmapSettings>(), file, 1);
        RenderSettings& renderSettings = Create<RenderSettings>();
        FillRenderSettings(renderSettings, m_Description.scenes[index].renderSettings);
        Place(renderSettings, file, 2);
        int64_t localID = 3;
        for (const ObjectDescription& object : m_Description.scenes[index].objects)
        {
            if (!CreateObject(object, nullptr, PathPrefix{ 0, m_ReferencedPaths.size(), 0 }, file, localID, error))
                return false;
        }
        return ResolveSceneReferences(error);
    }

    // Any text field may name an object: which do is known only from the script's class.
    void Packer::CollectReferencedPaths(const ObjectDescription& described)
    {
        if (described.skinnedRenderer.has_value())
        {
            for (const std::string& bone : described.skinnedRenderer->bones)
                m_ReferencedPaths.push_back(bone);
            m_ReferencedPaths.push_back(described.skinnedRenderer->rootBone);
        }
        for (const ScriptDescription& script : described.scripts)
        {
            for (const auto& [name, value] : script.fields)
            {
                if (value.kind == FieldValue::kText)
                    m_ReferencedPaths.push_back(value.text);
            }
        }
        for (const ObjectDescription& child : described.children)
            CollectReferencedPaths(child);
    }

    Packer::PathPrefix Packer::Extended(PathPrefix prefix, std::string_view text) const
    {
        for (size_t i = 0; i < text.size() && prefix.low < prefix.high; ++i)
        {
            // Within the range all share the first `length` bytes, so those that end there come first.
            const auto begin = m_ReferencedPaths.begin() + static_cast<std::ptrdiff_t>(prefix.low);
            const auto end = m_ReferencedPaths.begin() + static_cast<std::ptrdiff_t>(prefix.high);
            const size_t at = prefix.length;
            const unsigned char byte = static_cast<unsigned char>(text[i]);
            const auto first = std::partition_point(begin, end, [&](const std::string& path) {
                return path.size() <= at || static_cast<unsigned char>(path[at]) < byte;
            });
            const auto last = std::partition_point(first, end, [&](const std::string& path) { return static_cast<unsigned char>(path[at]) == byte; });
            prefix.low = static_cast<size_t>(first - m_ReferencedPaths.begin());
            prefix.high = static_cast<size_t>(last - m_ReferencedPaths.begin());
            prefix.length = at + 1;
        }
        return prefix;
    }

    bool Packer::ResolveTagAndLayer(const ObjectDescription& described, uint16_t& tag, uint32_t& layer, std::string& error) const
    {
        const uint32_t tagValue = m_Tags->StringToTag(described.tag.empty() ? "Untagged" : described.tag);
        if (tagValue == TagManager::kUnknownTag)
        {
            error = described.place + ".tag: no tag '" + described.tag + "' (list it under \"tags\")";
            return false;
        }
        tag = static_cast<uint16_t>(tagValue);
        layer = static_cast<uint32_t>(described.layer);
        if (described.layerName.empty())
            return true;
        for (uint32_t i = 0; i < static_cast<uint32_t>(TagManager::kLayerCount); ++i)
        {
            if (m_Tags->LayerToString(i) == described.layerName)
            {
                layer = i;
                return true;
            }
        }
        error = described.place + ".layer: no layer '" + described.layerName + "' (list it under \"layers\")";
        return false;
    }

    // The object is made persistent before it is activated, so no script runs while packing.
    bool Packer::CreateObject(const ObjectDescription& described, Transform* parent, PathPrefix parentPath, const std::string& file,
                              int64_t& localID, std::string& error)
    {
        uint16_t tag = 0;
        uint32_t layer = 0;
        if (!ResolveTagAndLayer(described, tag, layer, error))
            return false;
        GameObject& gameObject = CreateGameObjectWithHideFlags(described.name.c_str(), false, 0, { "Transform" });
        if (parent == nullptr)
            m_Roots.push_back(&gameObject);
        Transform& transform = *gameObject.GetTransform();
        if (parent != nullptr)
            transform.SetParent(parent);
        transform.SetLocalPosition(Vector3f(described.position[0], described.position[1], described.position[2]));
        transform.SetLocalRotation(Quaternionf(described.rotation[0], described.rotation[1], described.rotation[2], described.rotation[3]));
        transform.SetLocalScale(Vector3f(described.scale[0], described.scale[1], described.scale[2]));
        gameObject.SetTag(tag);
        gameObject.SetLayer(layer);
        Place(gameObject, file, localID++);
        Place(transform, file, localID++);
        std::vector<Object*> components;
        if (!AddSceneComponents(gameObject, described, [this](const std::string& name) { return FindAsset(name); }, components, error))
            return false;
        for (Object* component : components)
        {
            Place(*component, file, localID++);
            if (described.skinnedRenderer.has_value() && component->Is<SkinnedMeshRenderer>())
                m_SceneSkins.emplace_back(&*described.skinnedRenderer, static_cast<SkinnedMeshRenderer*>(component));
        }

        for (const ScriptDescription& script : described.scripts)
        {
            // Destroyed with its GameObject.
            MonoBehaviour& behaviour = *static_cast<MonoBehaviour*>(
                Object::CreateOfType(MonoBehaviour::GetTypeInfo(), &MonoBehaviour::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
            gameObject.AppendComponent(behaviour);
            if (!behaviour.SetScript(m_Scripts.at(ScriptKey(script))))
            {
                error = script.place + ": '" + ScriptName(script) + "' is not a script component class";
                return false;
            }
            Place(behaviour, file, localID++);
            m_SceneScripts.emplace_back(&script, &behaviour);
        }
        gameObject.SetActive(described.active);

        const PathPrefix path = Extended(parent == nullptr ? parentPath : Extended(parentPath, "/"), described.name);
        if (path.low < path.high && m_ReferencedPaths[path.low].size() == path.length)
            m_ScenePaths[m_ReferencedPaths[path.low]] = &gameObject;
        for (const ObjectDescription& child : described.children)
        {
            if (!CreateObject(child, &transform, path, file, localID, error))
                return false;
        }
        return true;
    }

    // Skinned renderers' bones and script fields name objects anywhere in the scene, so they are set once it is made.
    bool Packer::ResolveSceneReferences(std::string& error)
    {
        const TransformFinder findTransform = [this](const std::string& path) -> Transform* {
            const auto found = m_ScenePaths.find(path);
            return found != m_ScenePaths.end() ? found->second->GetTransform() : nullptr;
        };
        for (const auto& [described, renderer] : m_SceneSkins)
        {
            if (!SetSkinnedRendererBones(*renderer, *described, findTransform, error))
                return false;
        }
        const ReferenceResolver resolve = [this](const std::string& path) {
            std::vector<Object*> candidates;
            const auto found = m_ScenePaths.find(path);
            if (found == m_ScenePaths.end())
                return candidates;
            GameObject& gameObject = *found->second;
            candidates.push_back(gameObject.GetTransform());
            for (int32_t i = 0; i < gameObject.GetComponentCount(); ++i)
            {
                if (gameObject.ComponentAt(i)->Is<MonoBehaviour>())
                    candidates.push_back(gameObject.ComponentAt(i));
            }
            return candidates;
        };
        const AssetResolver resolveAsset = [this](const std::string& name) { return FindAsset(name); };
        for (const auto& [script, behaviour] : m_SceneScripts)
        {
            if (!SetScriptFields(*behaviour, *script, resolve, resolveAsset, error))
                return false;
        }
        return true;
    }

    bool Packer::Write(std::string& error)
    {
        if (!WriteTextFile(m_Folder / kBootConfigFile, BootConfigText(m_Description), error) ||
            !WriteTextFile(m_Folder / kAssembliesFile, ScriptingAssembliesJson(m_UserAssemblies), error) ||
            !WriteTextFile(m_Folder / kInitializeOnLoadsFile, "{\"root\":[]}\n", error))
            return false;
        const PersistentManager::WrittenDataEditor addProgramBlobs = [this](Object& object, dynamic_array<uint8_t>& data) {
            const auto found = m_ShaderBlobs.find(&object);
            return found == m_ShaderBlobs.end() ||
                   SpliceBlobFields(data, found->second, static_cast<const Shader&>(object).GetDependencies().size());
        };
        for (const std::string& file : m_Files)
        {
            if (!m_Writer.WriteFile(file.c_str(), addProgramBlobs))
            {
                error = "cannot write " + file;
                return false;
            }
        }
        return true;
    }

    bool IsPackedFileName(const std::string& name)
    {
        for (const char* file : { kBootConfigFile, kAssembliesFile, kInitializeOnLoadsFile, kManagersFile, kManagerAssetsFile, kDefaultResourcesFile })
        {
            if (name == file)
                return true;
        }
        // Scenes are numbered as std::to_string writes them: "level01" is no pack's.
        const size_t prefix = std::strlen(kLevelFilePrefix);
        return name.size() > prefix && name.compare(0, prefix, kLevelFilePrefix) == 0 &&
               (name[prefix] != '0' || name.size() == prefix + 1) &&
               std::all_of(name.begin() + prefix, name.end(), [](char c) { return c >= '0' && c <= '9'; });
    }

    // Replacing deletes a folder's contents: only a packed folder or an empty one may go.
    bool MayBeReplaced(const fs::path& folder, std::string& error)
    {
        std::error_code failure;
        if (!fs::exists(fs::symlink_status(folder, failure)))
            return true;
        if (!fs::is_directory(folder, failure))
        {
            error = folder.string() + " exists and is not a folder";
            return false;
        }
        // The shell or the caller would be left in a removed folder.
        const fs::path working = fs::current_path(failure);
        for (fs::path at = working; !failure && !at.empty(); at = at.parent_path())
        {
            if (fs::equivalent(at, folder, failure))
            {
                error = folder.string() + " is the working folder or holds it; it is left as it is";
                return false;
            }
            if (at == at.root_path())
                break;
        }
        // An unfinished pack's files are all its own, whatever a stopped write left.
        if (fs::is_empty(folder, failure) || fs::exists(folder / kUnfinishedMark, failure))
            return true;
        if (!fs::exists(folder / kManagersFile, failure))
        {
            error = folder.string() + " exists and holds files but no packed data (no " + kManagersFile + "); it is left as it is";
            return false;
        }
        // A finished pack holds only the files a pack writes: anything else is someone's.
        // The walk steps by the error's form: a listing that fails part-way is reported, never thrown.
        for (fs::directory_iterator entry(folder, failure), end; !failure && entry != end; entry.increment(failure))
        {
            std::error_code kind;
            if (!IsPackedFileName(entry->path().filename().string()) || !entry->is_regular_file(kind))
            {
                error = folder.string() + " holds " + entry->path().filename().string() + ", which no pack writes; it is left as it is";
                return false;
            }
        }
        if (!failure)
            return true;
        error = "cannot list " + folder.string() + ": " + failure.message();
        return false;
    }
}

void RemovePackedFolder(const fs::path& folder)
{
    std::error_code failure;
    // A link is removed, never what it leads to.
    if (fs::symlink_status(folder, failure).type() == fs::file_type::directory)
    {
        std::vector<fs::path> unmarking;
        for (fs::directory_iterator entry(folder, failure), end; !failure && entry != end; entry.increment(failure))
        {
            const fs::path name = entry->path().filename();
            if (name != kManagersFile && name != kUnfinishedMark)
                unmarking.push_back(entry->path());
        }
        // Files it never listed may remain: the marks stay, and the next pack replaces the folder.
        if (failure)
            return;
        for (const fs::path& path : unmarking)
            fs::remove_all(path, failure);
    }
    fs::remove_all(folder, failure);
}

namespace
{
    // Where the old folder waits while the new one moves in.
    fs::path PreviousFolder(const fs::path& folder)
    {
        return folder.string() + ".previous";
    }

    // Moves the finished folder over `folder`, keeping what was there until it is in place.
    bool MoveIntoPlace(const fs::path& staging, const fs::path& folder, std::string& error)
    {
        std::error_code failure;
        const fs::path previous = PreviousFolder(folder);
        if (!MayBeReplaced(previous, error))
            return false;
        RemovePackedFolder(previous);
        const bool replacing = fs::exists(folder, failure);
        if (replacing && !fs::is_directory(folder, failure))
        {
            error = folder.string() + " exists and is not a folder";
            return false;
        }
        // Whether the old folder was set aside is known from the rename itself:
        // looking at the folder again may fail, and that must not end the run.
        bool setAside = false;
        if (replacing)
        {
            fs::rename(folder, previous, failure);
            setAside = !failure;
        }
        if (!failure)
            fs::rename(staging, folder, failure);
        if (failure)
        {
            error = "cannot move the packed folder to " + folder.string() + ": " + failure.message();
            if (setAside)
                fs::rename(previous, folder, failure);
            return false;
        }
        RemovePackedFolder(previous);
        // The new folder is whole on disk; only the move could be lost.
        return FlushFolder(folder.parent_path(), error);
    }
}

bool StartPackingEngine(std::string& error)
{
    static bool started = false;
    if (started)
        return true;
    StartObjectModel();
    FillManagerContextTypes(GetManagerContext());
    const char* arguments[] = { "vistrel-pack" };
    if (InitializeScriptingRuntime(core::string("Managed"), core::string("Managed"), 1, arguments) != 1)
    {
        error = "the managed runtime did not start";
        return false;
    }
    started = true;
    return true;
}

namespace
{
    // The packer writes the builtin resources and never draws: a material made while none are
    // registered needs no error shader, so the lookup is answered without the missing-registry error.
    Object* FindNoBuiltinResource(const TypeInfo&, core::string_ref)
    {
        return nullptr;
    }

    // Nor has it a screen: its cameras, made without one, are given none
    // instead of each pack saying that no screen is installed.
    bool NoScreenWhilePacking(int32_t&, int32_t&)
    {
        return false;
    }

    class NoScreenCamerasWhilePacking
    {
    public:
        NoScreenCamerasWhilePacking()
            : m_Installed(GetCameraScreenHooks().getScreenSize == nullptr)
        {
            if (m_Installed)
                GetCameraScreenHooks().getScreenSize = &NoScreenWhilePacking;
        }
        ~NoScreenCamerasWhilePacking()
        {
            if (m_Installed)
                GetCameraScreenHooks().getScreenSize = nullptr;
        }
        NoScreenCamerasWhilePacking(const NoScreenCamerasWhilePacking&) = delete;
        NoScreenCamerasWhilePacking& operator=(const NoScreenCamerasWhilePacking&) = delete;

    private:
        bool m_Installed;
    };

    class NoBuiltinResourcesWhilePacking
    {
    public:
        NoBuiltinResourcesWhilePacking()
            : m_Installed(GetBuiltinResourceFinder() == nullptr)
        {
            if (m_Installed)
                SetBuiltinResourceFinder(&FindNoBuiltinResource);
        }
        ~NoBuiltinResourcesWhilePacking()
        {
            if (m_Installed)
                SetBuiltinResourceFinder(nullptr);
        }

    private:
        bool m_Installed;
    };
}

bool PackDataFolder(const SceneDescription& description, const std::string& folder, std::string& error)
{
    if (folder.empty())
    {
        error = "the data folder argument is empty";
        return false;
    }
    if (!StartPackingEngine(error))
        return false;
    const NoBuiltinResourcesWhilePacking noBuiltinResources;
    const NoScreenCamerasWhilePacking noScreen;
    std::error_code failure;
    // A relative folder needs the working folder, which may have been removed.
    fs::path target = fs::absolute(fs::path(folder), failure).lexically_normal();
    if (failure)
    {
        error = "cannot find where the data folder " + folder + " lies: " + failure.message();
        return false;
    }
    if (!target.has_filename())
        target = target.parent_path();
    // A link to the data folder stays a link: what it leads to is packed, even where it leads to nothing yet.
    for (int links = 0; fs::is_symlink(fs::symlink_status(target, failure)); ++links)
    {
        fs::path next = fs::read_symlink(target, failure);
        if (!failure && links < 40)
            next = (fs::weakly_canonical(target.parent_path() / next.parent_path(), failure) / next.filename()).lexically_normal();
        if (failure || links == 40)
        {
            error = "cannot follow the link " + target.string() + (failure ? ": " + failure.message() : ": it leads through too many links");
            return false;
        }
        target = next.has_filename() ? next : next.parent_path();
    }
    // Another pack of the same folder would share the staging folder beside it.
    const FolderLock lock(target.parent_path());
    if (lock.Failure() == ENOENT || lock.Failure() == ENOTDIR)
    {
        // The pack makes only the data folder itself, never the folders it goes in.
        error = target.string() + ": the folder it goes in, " + target.parent_path().string() +
                (lock.Failure() == ENOENT ? ", does not exist" : ", is not a folder");
        return false;
    }
    if (lock.Failure() != 0)
    {
        error = "cannot lock " + target.parent_path().string() + " against other packs of it: " + std::strerror(lock.Failure());
        return false;
    }
    // A pack stopped between its two moves left the old folder only set aside:
    // it goes back first, so that nothing failing from here on loses it.
    const fs::path previous = PreviousFolder(target);
    std::string notOurs;
    if (fs::symlink_status(target, failure).type() == fs::file_type::not_found &&
        fs::symlink_status(previous, failure).type() == fs::file_type::directory && MayBeReplaced(previous, notOurs))
    {
        fs::rename(previous, target, failure);
        if (failure)
        {
            error = "cannot put " + previous.string() + " back as " + target.string() + ": " + failure.message();
            return false;
        }
    }
    // The folders beside it are left by a run that stopped, or are someone else's.
    const fs::path staging = target.string() + ".partial";
    if (!MayBeReplaced(target, error) || !MayBeReplaced(staging, error) || !MayBeReplaced(previous, error))
        return false;
    RemovePackedFolder(staging);
    StagingFolder marked;
    if (!marked.Create(staging, failure))
    {
        error = "cannot create " + staging.string() + (failure ? ": " + failure.message() : "");
        return false;
    }
    // Marked before any file goes in: a pack killed outright leaves a folder the next one may replace.
    if (const int mark = ::open((staging / kUnfinishedMark).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); mark >= 0)
        ::close(mark);
    else
    {
        error = "cannot write " + (staging / kUnfinishedMark).string() + ": " + std::strerror(errno);
        RemovePackedFolder(staging);
        return false;
    }
    bool packed = false;
    {
        Packer packer(description, staging);
        packed = packer.Build(error);
        if (packed)
        {
            // An interrupt's removal of the folder waits: one that ran beside the
            // writing could take the mark while files still came in.
            const std::unique_lock<std::mutex> writing = marked.Writing();
            packed = packer.Write(error);
            // Complete, the folder holds the managers' file: the mark need not move in with it.
            if (packed && !fs::remove(staging / kUnfinishedMark, failure))
            {
                error = "cannot remove " + (staging / kUnfinishedMark).string() + ": " + failure.message();
                packed = false;
            }
        }
    }
    if (packed && FlushFolder(staging, error))
    {
        const std::unique_lock<std::mutex> moving = marked.Claim();
        if (MoveIntoPlace(staging, target, error))
            return true;
        // Claimed, the folder is no longer an interrupt's to remove: it goes before the claim does.
        RemovePackedFolder(staging);
        return false;
    }
    RemovePackedFolder(staging);
    return false;
}
