#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/strings/String.h"
#include "core/strings/StringRef.h"

class Object;
struct TypeInfo;

// The engine's built-in resources: objects of the file "Library/zeroza default
// resources", each known by name and class. Registered before the graphics
// start, mapped to the file's objects when it starts, unloaded when it stops.
class BuiltinResourceManager
{
public:
    static constexpr const char* kResourcePath = "Library/zeroza default resources";

    void RegisterResource(core::string_ref name, const TypeInfo& type, int64_t localID);
    // Maps every registered resource to its object of the resource file.
    void InitializeResources();
    bool IsInitialized() const { return m_Initialized; }
    bool HasRegistrations() const { return !m_Resources.empty(); }
    // The resource of that name whose class derives from `type`, loaded when
    // needed. Missing: logs "The resource <name> could not be loaded from the
    // resource file!" and answers null (before initialisation: null, silently).
    Object* FindBuiltinResource(const TypeInfo& type, core::string_ref name);
    // Deletes the loaded object registered under (type, name), if any.
    void DestroyBuiltinResource(const TypeInfo& type, core::string_ref name);
    // Graphics shutdown: every loaded resource is destroyed; the registrations stay.
    void UnloadAllResources();

private:
    struct Resource
    {
        core::string name;
        const TypeInfo* type;
        int64_t localID;
        int32_t instanceID;
    };
    Resource* Find(const TypeInfo& type, core::string_ref name);

    std::vector<Resource> m_Resources;
    // Each name's registrations in the order made: a lookup goes over its name's only.
    std::unordered_map<std::string, std::vector<size_t>> m_ByName;
    bool m_Initialized = false;
};

BuiltinResourceManager& GetBuiltinResourceManager();
// The process registry's resource, as BuiltinResourceManager::FindBuiltinResource.
Object* FindBuiltinResource(const TypeInfo& type, core::string_ref name);
