/*
 * Loads GameKit at run time and caches its class objects, then builds the one process-wide state
 * on top of them. GetGameCenterState looks up the local player class, and that lookup triggers the
 * framework load, so callers need no separate initialisation step. Both lazy steps are safe to
 * reach from several threads at once.
 */
#include "platform/ios/GameCenterState.h"

#include <mutex>

#include "scripting/runtime/ScriptingApi.h"
#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSClassRegistry.h"
#include "sdk/apple/foundation/NSProcessInfo.h"

namespace
{
// Entries are indexed by GameKitClass, so the order must match the enum. The assert below catches
// a wrong count but not two swapped names.
const char* const kClassNames[] = {"GKScore",  "GKAchievement",  "GKAchievementDescription", "GKLeaderboard",
                                   "GKPlayer", "GKGameCenterViewController", "GKLocalPlayer"};
static_assert(sizeof(kClassNames) / sizeof(kClassNames[0]) == size_t(GameKitClass::kCount));

const NSClass* s_Classes[size_t(GameKitClass::kCount)];

void LoadGameKit()
{
    const NSBundlePtr framework = NSBundle::bundleWithPath("/System/Library/Frameworks/GameKit.framework");
    if (framework == nullptr || !framework->load())
        return;
    // A class this system lacks leaves just its own entry null.
    for (size_t i = 0; i < size_t(GameKitClass::kCount); ++i)
        s_Classes[i] = NSClassFromString(kClassNames[i]);
}

bool ReadRequiresArcade()
{
    const NSBundlePtr main = NSBundle::mainBundle();
    const PlistValue* value = main != nullptr ? main->objectForInfoDictionaryKey("NSApplicationRequiresArcade") : nullptr;
    return value != nullptr && value->boolValue();
}
}

const NSClass* GetGameKitClass(GameKitClass which)
{
    static std::once_flag loaded;
    std::call_once(loaded, LoadGameKit);
    return s_Classes[size_t(which)];
}

GameCenterState& GetGameCenterState()
{
    // The state is never deleted, so references to it stay valid until the process ends.
    static GameCenterState* state = [] {
        auto* created = new GameCenterState();
        created->gameKitAvailable = GetGameKitClass(GameKitClass::kLocalPlayer) != nullptr;
        created->requiresArcade = ReadRequiresArcade();
        created->domain = ScriptingDomainGet();
        return created;
    }();
    return *state;
}

bool HasScopedPlayerIDs()
{
    return NSProcessInfo::processInfo().isOperatingSystemAtLeastVersion({12, 4, 0});
}
