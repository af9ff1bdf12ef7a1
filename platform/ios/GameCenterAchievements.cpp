// The internal calls of the managed GameCenterPlatform for achievements:
// descriptions, the player's achievements, progress reports over a local cache,
// and resetting.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include "bindings/frame/WrapperFrame.h"
#include "core/math/SaturatedInt32.h"
#include "core/scripting/InternalCallDeclaration.h"
#include "platform/ios/GameCenterCallbacks.h"
#include "platform/ios/GameCenterState.h"
#include "platform/ios/GameCenterUsers.h"
#include "scripting/calls/ScriptingCallArgs.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/gamekit/GKAchievement.h"

namespace
{
// Filled on the native side and handed to managed code by address, so the order and types of the
// fields are a layout shared with the managed struct.
struct GcAchievementDescriptionData
{
    ScriptingStringPtr identifier;
    ScriptingStringPtr title;
    ScriptingObjectPtr image;
    ScriptingStringPtr achievedDescription;
    ScriptingStringPtr unachievedDescription;
    int32_t hidden;
    int32_t points;
};

struct GcAchievementData
{
    ScriptingStringPtr identifier;
    double percentCompleted;
    int32_t completed;
    int32_t hidden;
    int32_t lastReportedDate;
};
// With 8-byte pointers the fields take 8 + 8 + 3 * 4 = 28 bytes, and 8-byte alignment rounds that
// up to 32. AchievementArray uses this size as the array's element stride, so a changed field must
// be matched on the managed side.
static_assert(sizeof(GcAchievementData) == 32);

using AchievementCache = std::map<std::string, GKAchievementPtr>;

struct AchievementState
{
    // Guards cache and accepted, which have to change together. The banner flag is atomic and may
    // be set without it.
    std::recursive_mutex mutex;
    // Null until the first load, progress report or reset.
    std::shared_ptr<AchievementCache> cache;
    // The percent Game Center holds, as far as it answered, of each cached
    // achievement: what a refused report takes the cache back to.
    std::map<std::string, double> accepted;
    std::atomic<bool> showsCompletionBanner{false};
};

AchievementState& State()
{
    static AchievementState state;
    return state;
}

// With the state locked: the achievements are what Game Center holds.
void KeepCache(AchievementState& state, const std::vector<GKAchievementPtr>& achievements)
{
    // Builds a new map with the given objects instead of editing the old one. A report still in
    // flight then finds another object, or none, under its identifier, and KeepAnswer ignores its
    // answer.
    auto cache = std::make_shared<AchievementCache>();
    state.accepted.clear();
    for (const GKAchievementPtr& achievement : achievements)
    {
        (*cache)[achievement->identifier()] = achievement;
        state.accepted[achievement->identifier()] = achievement->percentComplete();
    }
    state.cache = std::move(cache);
}

void QueueWithCallback(const char* method, const HeldManagedObjectPtr& callback)
{
    ScriptingCallArgs arguments;
    arguments.AddObject(callback->Get());
    QueueGameCenterMethod(method, arguments, callback->Get());
}

void QueueWithStatus(const char* method, const HeldManagedObjectPtr& callback, bool success)
{
    ScriptingCallArgs arguments;
    arguments.AddObject(callback->Get());
    arguments.AddInt(success ? 1 : 0);
    QueueGameCenterMethod(method, arguments, callback->Get());
}

// `answered` counts this load's images: those of loads in flight together answer in any order.
void OnDescriptionImage(const GKAchievementDescriptionPtr&, size_t index, size_t total, const std::shared_ptr<std::atomic<size_t>>& answered,
                        const HeldManagedObjectPtr& callback, const std::shared_ptr<GKPlayerPhoto>& image, const NSErrorPtr& error)
{
    AttachGameCenterAnswerThread();
    if (error == nullptr)
    {
        ScriptingCallArgs arguments;
        arguments.AddObject(GameCenterPhotoImage(image));
        arguments.AddInt(static_cast<int32_t>(index));
        CallGameCenterMethod("SetAchievementDescriptionImage", arguments);
    }
    // A failed image counts too, or the script would wait for ever. The increment is atomic, so
    // exactly one answer sees the total: with three images, the one that brings the count to 3
    // triggers the callback.
    if (++*answered == total)
        QueueWithCallback("TriggerAchievementDescriptionCallback", callback);
}

void OnDescriptions(const HeldManagedObjectPtr& callback, const std::vector<GKAchievementDescriptionPtr>& descriptions, const NSErrorPtr& error)
{
    AttachGameCenterAnswerThread();
    if (error != nullptr)
    {
        NSLog("Failed to load achievement descriptions %s\n", error->localizedDescription().c_str());
        ScriptingCallArgs none;
        none.AddInt(0);
        QueueGameCenterMethod("ClearAchievementDescriptions", none);
        return QueueWithCallback("TriggerAchievementDescriptionCallback", callback);
    }
    ScriptingCallArgs count;
    count.AddInt(static_cast<int32_t>(descriptions.size()));
    // Comes before the loop because the descriptions and their images are then set by index, up to
    // this count.
    CallGameCenterMethod("ClearAchievementDescriptions", count);
    // With no descriptions there are no image answers to trigger the callback, so it is queued
    // here.
    if (descriptions.empty())
        return QueueWithCallback("TriggerAchievementDescriptionCallback", callback);
    const auto answered = std::make_shared<std::atomic<size_t>>(0);
    for (size_t i = 0; i < descriptions.size(); ++i)
    {
        const GKAchievementDescriptionPtr& description = descriptions[i];
        // The image starts as null and arrives later through OnDescriptionImage under the same
        // index. The record is a local passed by address, so its pointer is good only during this
        // pass of the loop.
        GcAchievementDescriptionData record{GameCenterString(description->identifier()),
                                            GameCenterString(description->title()),
                                            nullptr,
                                            GameCenterString(description->achievedDescription()),
                                            GameCenterString(description->unachievedDescription()),
                                            description->isHidden() ? 1 : 0,
                                            description->maximumPoints()};
        ScriptingCallArgs arguments;
        arguments.AddRawPointer(&record);
        arguments.AddInt(static_cast<int32_t>(i));
        CallGameCenterMethod("SetAchievementDescription", arguments);
        const size_t total = descriptions.size();
        description->loadImageWithCompletionHandler([description, i, total, answered, callback](std::shared_ptr<GKPlayerPhoto> image, NSErrorPtr error) {
            OnDescriptionImage(description, i, total, answered, callback, image, error);
        });
    }
}

ScriptingArrayPtr AchievementArray(const std::vector<GKAchievementPtr>& achievements)
{
    ScriptingArrayPtr array = NewGameCenterArray("GcAchievementData", sizeof(GcAchievementData), achievements.size());
    for (size_t i = 0; i < achievements.size(); ++i)
    {
        const GKAchievement& achievement = *achievements[i];
        const NSTimeInterval reported = achievement.lastReportedDate().timeIntervalSince1970();
        NSLog("Nr %d: %s - %d - %.0f\n", int(i), achievement.identifier().c_str(), achievement.isCompleted() ? 1 : 0, reported);
        auto* element = static_cast<GcAchievementData*>(ScriptingArrayElementPtr(array, sizeof(GcAchievementData), int64_t(i)));
        // The string is a managed reference inside a managed array, so it goes through the helper,
        // while the plain numbers below are assigned directly.
        StoreGameCenterReference(&element->identifier, GameCenterString(achievement.identifier()));
        element->percentCompleted = achievement.percentComplete();
        element->completed = achievement.isCompleted() ? 1 : 0;
        element->hidden = achievement.isHidden() ? 1 : 0;
        // The date is a double of seconds since 1970 and the field has 32 bits, so a value out of
        // range is clamped instead of overflowing.
        element->lastReportedDate = SaturatedInt32(reported);
    }
    return array;
}

// On failure the script is still answered, with an empty array, and the cache keeps what it had.
// On success the cache is replaced before the answer is queued, so a handler that reports progress
// already meets the loaded values.
void OnAchievements(const HeldManagedObjectPtr& callback, const std::vector<GKAchievementPtr>& achievements, const NSErrorPtr& error)
{
    AttachGameCenterAnswerThread();
    std::vector<GKAchievementPtr> loaded;
    if (error != nullptr)
        NSLog("Failed to load achievements %s\n", error->localizedDescription().c_str());
    else
    {
        loaded = achievements;
        std::lock_guard<std::recursive_mutex> lock(State().mutex);
        KeepCache(State(), achievements);
    }
    ScriptingCallArgs arguments;
    arguments.AddObject(callback->Get());
    arguments.AddArray(AchievementArray(loaded));
    QueueGameCenterMethod("AchievementCallbackWrapper", arguments, callback->Get());
}

using ProgressAnswer = std::function<void(bool)>;

// A refused report never reached Game Center: the cache goes back to what Game
// Center holds (an earlier report still unanswered may be refused too), unless a
// later report has moved the achievement on meanwhile. An accepted one is held.
void KeepAnswer(const std::string& identifier, const GKAchievementPtr& achievement, double progress, bool refused)
{
    AchievementState& state = State();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    // The cache is not null here: answers come only from ReportProgressWithCache, which needs one,
    // and a cache is replaced but never taken away.
    const auto cached = state.cache->find(identifier);
    // The cache was made again since (a load, a reset): the answer is of none of its achievements.
    if (cached == state.cache->end() || cached->second != achievement)
        return;
    const auto held = state.accepted.find(identifier);
    if (!refused)
    {
        if (held == state.accepted.end())
            state.accepted[identifier] = progress;
        else
            held->second = std::max(held->second, progress);
        return;
    }
    // A different percent means a later report has taken over. If 50 is refused after 70 was
    // reported, the 70 stays and awaits its own answer.
    if (achievement->percentComplete() != progress)
        return;
    // With 30 held and 50 refused, the cache returns to 30, so 50 can be reported again. With
    // nothing held the entry is removed, and the next report starts a new achievement.
    if (held != state.accepted.end())
        achievement->setPercentComplete(held->second);
    else
        state.cache->erase(cached);
}

// Answers with the cache unlocked: the pump holds the callback queue while a
// script's handler reports again, which takes the cache.
void ReportProgressWithCache(const std::string& identifier, double progress, const ProgressAnswer& answer)
{
    GKAchievementPtr achievement;
    {
        AchievementState& state = State();
        std::lock_guard<std::recursive_mutex> lock(state.mutex);
        AchievementCache& cache = *state.cache;
        const auto cached = cache.find(identifier);
        // An unknown identifier is always reported. A known one is reported only if it is below
        // 100 and the new percent is higher: from 40, a report of 60 goes out, while 40 or 20
        // leaves achievement null and is answered with false.
        if (cached == cache.end())
            achievement = cache[identifier] = std::make_shared<GKAchievement>(identifier);
        else if (!(cached->second->percentComplete() >= 100 || progress <= cached->second->percentComplete()))
            achievement = cached->second;
        if (achievement != nullptr)
        {
            achievement->setShowsCompletionBanner(state.showsCompletionBanner);
            // Raised before Game Center has answered, so that a second report of the same percent
            // is turned away meanwhile. KeepAnswer takes it back if the report is refused.
            achievement->setPercentComplete(progress);
        }
    }
    if (achievement == nullptr)
        return answer(false);
    GKAchievement::reportAchievements({achievement}, [identifier, achievement, progress, answer](NSErrorPtr error) {
        // The cache is corrected before the script hears of the result, so a handler that retries
        // at once is checked against the corrected percent.
        KeepAnswer(identifier, achievement, progress, error != nullptr);
        answer(error == nullptr);
    });
}

// Returns without calling back when the GameKit class is not available. Otherwise the completion
// handler shares ownership of the held callback, which has to outlast this call.
void GameCenterPlatform_InternalLoadAchievementDescriptions(ScriptingObjectPtr callback)
{
    if (GetGameKitClass(GameKitClass::kAchievementDescription) == nullptr)
        return;
    auto held = std::make_shared<HeldManagedObject>(callback);
    GKAchievementDescription::loadAchievementDescriptionsWithCompletionHandler(
        [held](std::vector<GKAchievementDescriptionPtr> descriptions, NSErrorPtr error) { OnDescriptions(held, descriptions, error); });
}

void GameCenterPlatform_InternalLoadAchievements(ScriptingObjectPtr callback)
{
    if (GetGameKitClass(GameKitClass::kAchievement) == nullptr)
        return;
    auto held = std::make_shared<HeldManagedObject>(callback);
    GKAchievement::loadAchievementsWithCompletionHandler(
        [held](std::vector<GKAchievementPtr> achievements, NSErrorPtr error) { OnAchievements(held, achievements, error); });
}

// Reports at once when a cache exists; the first report loads the achievements beforehand, so that
// its percent is compared with what Game Center holds.
void GameCenterPlatform_InternalReportProgress(ScriptingStringPtr managedIdentifier, double progress, ScriptingObjectPtr callback)
{
    if (GetGameKitClass(GameKitClass::kAchievement) == nullptr)
        return;
    const std::string identifier = GameCenterText(managedIdentifier);
    auto held = std::make_shared<HeldManagedObject>(callback);
    ProgressAnswer answer = [held](bool success) { QueueWithStatus("ProgressCallbackWrapper", held, success); };
    // Neither above nor below any percent, it would pass the cache's check and stay there.
    if (std::isnan(progress))
        return answer(false);
    bool cached = false;
    {
        // Once made, the cache is only ever replaced.
        std::lock_guard<std::recursive_mutex> lock(State().mutex);
        cached = State().cache != nullptr;
    }
    if (cached)
        return ReportProgressWithCache(identifier, progress, answer);
    GKAchievement::loadAchievementsWithCompletionHandler([identifier, progress, answer](std::vector<GKAchievementPtr> achievements, NSErrorPtr error) {
        // The cache stays null after a failed load, so the next report tries the load again.
        if (error != nullptr)
            return answer(false);
        {
            std::lock_guard<std::recursive_mutex> lock(State().mutex);
            // Checked again because the lock was free during the load. When two first reports load
            // together, the slower one must not replace the cache that already holds the other's
            // progress.
            if (State().cache == nullptr)
                KeepCache(State(), achievements);
        }
        ReportProgressWithCache(identifier, progress, answer);
    });
}

void GameCenterPlatform_ResetAllAchievements()
{
    if (GetGameKitClass(GameKitClass::kAchievement) == nullptr)
        return;
    GKAchievement::resetAchievementsWithCompletionHandler([](NSErrorPtr error) {
        // Left as it was, the cache would refuse progress below what the reset cleared.
        if (error == nullptr)
        {
            std::lock_guard<std::recursive_mutex> lock(State().mutex);
            // Leaves an empty cache, not a null one: later reports skip the load and begin each
            // achievement anew. Answers to reports sent before the reset no longer match an entry.
            KeepCache(State(), {});
        }
        ScriptingCallArgs arguments;
        arguments.AddInt(error == nullptr ? 1 : 0);
        QueueGameCenterMethod("TriggerResetAchievementCallback", arguments);
    });
}

void GameCenterPlatform_ShowDefaultAchievementBanner(bool value)
{
    // Read when a report is sent, so a change affects later reports and not those already on their
    // way.
    State().showsCompletionBanner = value;
}

ScriptingInternalCall s_Calls[] = {
    GAME_CENTER_INTERNAL_CALL(GameCenterPlatform, InternalLoadAchievementDescriptions),
    GAME_CENTER_INTERNAL_CALL(GameCenterPlatform, InternalLoadAchievements),
    GAME_CENTER_INTERNAL_CALL(GameCenterPlatform, InternalReportProgress),
    GAME_CENTER_INTERNAL_CALL(GameCenterPlatform, ResetAllAchievements),
    GAME_CENTER_INTERNAL_CALL(GameCenterPlatform, ShowDefaultAchievementBanner),
};
}
