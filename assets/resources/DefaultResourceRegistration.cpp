/*
 * Fills the built-in resource registry from the table object stored in the resource file, and
 * connects the registry to the graphics. The table is first read into a local list and registered
 * only when all of it is accepted. LoadBuiltinResources registers, maps the ids and then installs
 * the finder; UnloadBuiltinResources removes the finder before it destroys the objects, so the
 * graphics cannot look one up through it halfway.
 */
#include "assets/resources/DefaultResourceRegistration.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "assets/resources/BuiltinResourceManager.h"
#include "assets/resources/ResourceManager.h"
#include "core/log/Log.h"
#include "core/utilities/FileUtilities.h"
#include "files/serialization/SerializedFile.h"
#include "graphics/shaders/BuiltinResourceFinder.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/types/Object.h"
#include "objects/types/TypeInfo.h"

namespace
{
    struct Registration
    {
        core::string name;
        const TypeInfo* type;
        int64_t localID;
    };

    // Logs the reason and answers false, so that a caller can refuse the file and return in one
    // statement.
    bool RefuseTable(const char* why)
    {
        LogFormat(kLogError, "The builtin resources file '%s' is refused: %s.", GetPersistentManager().RemapPath(BuiltinResourceManager::kResourcePath).c_str(),
                  why);
        return false;
    }

    // The file names its resources in its one ResourceManager: (resource name,
    // object of this file), so a resource's name need not be its object's.
    // The file is outside input: a table that lies refuses it whole.
    bool ReadResourceTable(const SerializedFile& file, int32_t fileIndex, std::vector<Registration>& out)
    {
        const char* path = BuiltinResourceManager::kResourcePath;
        PersistentManager& manager = GetPersistentManager();
        // 0 means that no table has been found so far.
        int64_t tableID = 0;
        // Goes over every object instead of stopping at the first match, so that a second table is
        // noticed.
        for (size_t i = 0; i < file.ObjectCount(); ++i)
        {
            const TypeInfo* type = manager.GetTypeOfLocalID(path, file.Object(i).pathID);
            if (type == nullptr || !IsDerivedFrom(*type, ResourceManager::GetTypeInfo()))
                continue;
            if (tableID != 0)
                return RefuseTable("it holds more than one table of resources");
            tableID = file.Object(i).pathID;
        }
        if (tableID == 0)
            return RefuseTable("it holds no table of resources");
        const int32_t tableInstanceID = manager.InstanceIDForPathAndLocalID(path, tableID);
        const ResourceManager* table = dynamic_instanceID_cast<ResourceManager>(tableInstanceID);
        if (table == nullptr)
            return RefuseTable("its table of resources cannot be read");
        bool valid = true;
        // A table may hold many names: a repeated one is found without going over those before.
        std::set<std::pair<std::string, const TypeInfo*>> named;
        for (const ResourceManager::Entry& entry : table->GetContainer())
        {
            SerializedObjectIdentifier object;
            const TypeInfo* type = nullptr;
            // An entry counts only when its object belongs to this very file. A reference into
            // another file, or one that cannot be resolved, leaves the type null and is refused
            // below.
            if (manager.InstanceIDToSerializedObjectIdentifier(entry.instanceID, object) && object.serializedFileIndex == fileIndex)
                type = manager.GetTypeOfLocalID(path, object.localIdentifierInFile);
            // Name and class together form the key: one name may stand for two objects of
            // different classes, but not for two of the same class. The null test comes first, so
            // an unresolved entry is not put in the set.
            const bool twice = type != nullptr && !named.emplace(std::string(entry.path.c_str(), entry.path.size()), type).second;
            if (entry.path.empty() || type == nullptr || twice)
            {
                valid = RefuseTable(entry.path.empty() ? "a resource of its table has no name"
                                    : twice            ? "its table names a resource twice"
                                                       : "its table names an object the file does not hold");
                // Leaves the loop instead of returning, so that the table object is still
                // destroyed below. What was already added to the list stays there; the caller
                // drops it on false.
                break;
            }
            out.push_back({entry.path, type, object.localIdentifierInFile});
        }
        // The registry keeps what it needs of the table.
        Object::DestroyByInstanceID(tableInstanceID);
        return valid;
    }
}

bool RegisterDefaultResourcesFromFile(BuiltinResourceManager& registry)
{
    // Registrations outlive UnloadAllResources, so a second graphics start does not read the table
    // again.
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
    const int32_t fileIndex = manager.FileIndexForPath(path, false);
    const SerializedFile* file = manager.GetSerializedFile(fileIndex);
    if (file == nullptr)
        return false;
    std::vector<Registration> registrations;
    if (!ReadResourceTable(*file, fileIndex, registrations))
        return false;
    for (const Registration& registration : registrations)
        registry.RegisterResource(registration.name, *registration.type, registration.localID);
    return true;
}

void LoadBuiltinResources()
{
    BuiltinResourceManager& registry = GetBuiltinResourceManager();
    // The result is not needed: after a failure the process registry is empty, and initialising it
    // maps nothing. It still counts as initialised, so later lookups log their error and answer
    // null.
    RegisterDefaultResourcesFromFile(registry);
    registry.InitializeResources();
    // Installed last, so that the first lookup through it finds the ids already mapped.
    SetBuiltinResourceFinder([](const TypeInfo& type, core::string_ref name) { return FindBuiltinResource(type, name); });
}

void UnloadBuiltinResources()
{
    SetBuiltinResourceFinder(nullptr);
    GetBuiltinResourceManager().UnloadAllResources();
}
