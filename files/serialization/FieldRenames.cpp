#include "files/serialization/FieldRenames.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace
{
// Looks names up as they are: a class name from the data may be long, and
// comparing stops within the registered name where copying would not.
struct NameLess
{
    using is_transparent = void;
    bool operator()(const std::string& a, const std::string& b) const { return a < b; }
    bool operator()(const std::string& a, const char* b) const { return std::strcmp(a.c_str(), b) < 0; }
    bool operator()(const char* a, const std::string& b) const { return std::strcmp(a, b.c_str()) < 0; }
};

struct RenameRegistry
{
    std::mutex mutex;
    // Class name, then new field name, then the old names.
    std::map<std::string, std::map<std::string, std::set<std::string>, NameLess>, NameLess> oldNames;
};

// Never destroyed: a loading thread may look renames up until the process ends.
RenameRegistry& Registry()
{
    static RenameRegistry& registry = *new RenameRegistry;
    return registry;
}
}

void RegisterFieldRename(const char* className, const char* oldName, const char* newName)
{
    RenameRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.oldNames[className][newName].insert(oldName);
}

bool VisitFieldRenames(const char* className, const char* newName, bool (*visit)(const char* oldName, void* context), void* context)
{
    RenameRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (registry.oldNames.empty())
        return false;
    const auto names = registry.oldNames.find(className);
    if (names == registry.oldNames.end())
        return false;
    const auto found = names->second.find(newName);
    if (found == names->second.end())
        return false;
    for (const std::string& oldName : found->second)
    {
        if (visit(oldName.c_str(), context))
            return true;
    }
    return false;
}

void ClearFieldRenames()
{
    RenameRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.oldNames.clear();
}
