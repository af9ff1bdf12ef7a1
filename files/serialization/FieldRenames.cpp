#include "files/serialization/FieldRenames.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace
{
struct RenameRegistry
{
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::set<std::string>> oldNames;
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
    registry.oldNames[{className, newName}].insert(oldName);
}

bool VisitFieldRenames(const char* className, const char* newName, bool (*visit)(const char* oldName, void* context), void* context)
{
    RenameRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (registry.oldNames.empty())
        return false;
    const auto found = registry.oldNames.find({className, newName});
    if (found == registry.oldNames.end())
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
