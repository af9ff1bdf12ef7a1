/*
 * Keeps one process-wide table from class name to class record behind a mutex: registration fills
 * it and lookup hands out pointers into it.
 */
#include "sdk/apple/foundation/NSClassRegistry.h"

#include <map>
#include <mutex>

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, NSClass> classes;
};

Registry& registry()
{
    // Built on first use, so registrations from other sources' static initialisers find it ready,
    // and never destroyed.
    static auto* instance = new Registry;
    return *instance;
}

} // namespace

const NSClass* NSClassFromString(const std::string& name)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.classes.find(name);
    // Entries are never removed, so the pointer stays valid.
    return it == r.classes.end() ? nullptr : &it->second;
}

void NSRegisterClass(NSClass cls)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The key is copied out because cls is moved from in the next call.
    const std::string name = cls.name;
    r.classes.insert_or_assign(name, std::move(cls));
}
