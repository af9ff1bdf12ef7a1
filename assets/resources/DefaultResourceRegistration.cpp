#include "assets/resources/DefaultResourceRegistration.h"

#include "assets/resources/BuiltinResourceManager.h"
#include "core/log/Log.h"
#include "core/utilities/FileUtilities.h"
#include "files/serialization/SerializedFile.h"
#include "graphics/shaders/BuiltinResourceFinder.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/types/EditorExtension.h"
#include "objects/types/Object.h"
#include "objects/types/TypeInfo.h"

bool RegisterDefaultResourcesFromFile(BuiltinResourceManager& registry)
{
    if (registry.HasRegistrations())
        return true;
    const char* path = BuiltinResourceManager::kResourcePath;
    PersistentManager& manager = GetPersistentManager();
    if (!manager.IsFileLoaded(path))
    {
        const std::string remapped = manager.RemapPath(path);
        // Data folders made without builtin resources still play; lookups then answer null.
        if (!FileExists(remapped.c_str()))
        {
            LogFormat(kLogMessage, "No builtin resources: '%s' does not exist.", remapped.c_str());
            return false;
        }
        if (!manager.LoadSerializedFile(path))
            return false;
    }
    const SerializedFile* file = manager.GetSerializedFile(manager.FileIndexForPath(path, false));
    if (file == nullptr)
        return false;
    // Only the names need the objects; a builtin resource without a name cannot be asked for.
    for (size_t i = 0; i < file->ObjectCount(); ++i)
    {
        const int64_t localID = file->Object(i).pathID;
        const TypeInfo* type = manager.GetTypeOfLocalID(path, localID);
        if (type == nullptr || !IsDerivedFrom(*type, NamedObject::GetTypeInfo()))
            continue;
        const Object* object = Object::LoadByInstanceID(manager.InstanceIDForPathAndLocalID(path, localID));
        if (object != nullptr && object->GetName()[0] != '\0')
            registry.RegisterResource(object->GetName(), *type, localID);
    }
    return true;
}

void LoadBuiltinResources()
{
    BuiltinResourceManager& registry = GetBuiltinResourceManager();
    RegisterDefaultResourcesFromFile(registry);
    registry.InitializeResources();
    SetBuiltinResourceFinder([](const TypeInfo& type, core::string_ref name) { return FindBuiltinResource(type, name); });
}

void UnloadBuiltinResources()
{
    SetBuiltinResourceFinder(nullptr);
    GetBuiltinResourceManager().UnloadAllResources();
}
