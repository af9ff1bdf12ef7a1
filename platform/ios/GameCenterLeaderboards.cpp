// The internal calls for scores and leaderboards: reporting a score, the plain
// one-score load, and the native side of the managed GcLeaderboard.
#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include "bindings/frame/ScriptingArrays.h"
#include "bindings/frame/WrapperFrame.h"
#include "core/math/SaturatedInt32.h"
#include "core/scripting/InternalCallDeclaration.h"
#include "platform/ios/GameCenterCallbacks.h"
#include "platform/ios/GameCenterState.h"
#include "platform/ios/GameCenterUsers.h"
#include "scripting/calls/ScriptingCallArgs.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/gamekit/GKLeaderboard.h"
#include "sdk/apple/gamekit/GKPlayer.h"

namespace
{
// Has to match the managed struct byte for byte, because array elements are written in place. With
// 8-byte pointers the fields start at 0, 8, 12, 16, 24, 32 and 40; padding after date and after
// rank brings the size to 48.
struct GcScoreData
{
    ScriptingStringPtr leaderboardIdentifier;
    int32_t valueLow;
    int32_t valueHigh;
    int32_t date;
    ScriptingStringPtr formattedValue;
    ScriptingStringPtr playerID;
    int32_t rank;
};
static_assert(sizeof(GcScoreData) == 48);

// The native side of one managed leaderboard; its address is the managed handle.
struct NativeLeaderboard
{
    // The strong handle keeps the managed leaderboard alive as long as this record has an owner,
    // so a late answer still has an object to fill.
    explicit NativeLeaderboard(ScriptingObjectPtr managed) : managedLeaderboard(std::make_shared<HeldManagedObject>(managed)) {}
    // Guards the leaderboard pointer, which the load sets and Dispose clears; managedLeaderboard
    // is not reassigned after construction.
    std::mutex mutex;
    std::shared_ptr<GKLeaderboard> leaderboard;
    HeldManagedObjectPtr managedLeaderboard;
};

// Live handles. A load in flight keeps its leaderboard alive past Dispose.
struct LeaderboardHandles
{
    std::mutex mutex;
    std::map<const NativeLeaderboard*, std::shared_ptr<NativeLeaderboard>> live;
};

// Never destroyed, as the callback queue: the handles hold managed objects.
LeaderboardHandles& Handles()
{
    static LeaderboardHandles* handles = new LeaderboardHandles();
    return *handles;
}

// The handle is only compared with the map's keys and not dereferenced, so a null or disposed one
// gives null. The returned owner keeps the record valid even if Dispose runs right after the lock
// is released.
std::shared_ptr<NativeLeaderboard> FindLeaderboard(const void* handle)
{
    std::lock_guard<std::mutex> lock(Handles().mutex);
    const auto found = Handles().live.find(static_cast<const NativeLeaderboard*>(handle));
    return found != Handles().live.end() ? found->second : nullptr;
}

void FillScore(GcScoreData& data, const GKScore& score)
{
    // The 64-bit score travels as two 32-bit halves: 5000000000 becomes high 1 and low 705032704,
    // and -1 becomes -1 in both. Going through unsigned makes the shift bring in zeros whatever
    // the sign.
    const uint64_t value = static_cast<uint64_t>(score.value);
    StoreGameCenterReference(&data.leaderboardIdentifier, GameCenterString(score.leaderboardIdentifier()));
    data.valueLow = static_cast<int32_t>(static_cast<uint32_t>(value));
    data.valueHigh = static_cast<int32_t>(static_cast<uint32_t>(value >> 32));
    // Whole seconds since 1970 in an int32, which ends at 2147483647, in January 2038.
    data.date = SaturatedInt32(score.date.timeIntervalSince1970());
    StoreGameCenterReference(&data.formattedValue, GameCenterString(score.formattedValue));
    StoreGameCenterReference(&data.playerID, GameCenterString(score.player != nullptr ? GameCenterUserID(*score.player) : std::string()));
    // Held at the managed int's ends: cut to its low bits, a rank could read as first place.
    data.rank = static_cast<int32_t>(std::clamp<int64_t>(score.rank, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The element size given at creation is also the stride used to address elements, so element 2
// starts at byte 96. No scores give an array of length zero, not null.
ScriptingArrayPtr ScoreArray(const std::vector<GKScorePtr>& scores, bool logged)
{
    ScriptingArrayPtr array = NewGameCenterArray("GcScoreData", sizeof(GcScoreData), scores.size());
    for (size_t i = 0; i < scores.size(); ++i)
    {
        auto* element = static_cast<GcScoreData*>(ScriptingArrayElementPtr(array, sizeof(GcScoreData), int64_t(i)));
        FillScore(*element, *scores[i]);
        if (logged)
            NSLog("Nr %d: %s - %s - %.0f\n", int(i), ScriptingStringToCoreString(element->playerID).c_str(),
                  scores[i]->formattedValue.c_str(), scores[i]->date.timeIntervalSince1970());
    }
    return array;
}

// The callback is answered on failure too, with an empty array. The call is made directly on the
// answering thread, not through the queue.
void OnPlainScores(const HeldManagedObjectPtr& callback, const std::optional<std::vector<GKScorePtr>>& scores, const NSErrorPtr& error)
{
    AttachGameCenterAnswerThread();
    const std::vector<GKScorePtr> none;
    if (error != nullptr)
        NSLog("Failed to load scores %s\n", error->localizedDescription().c_str());
    ScriptingCallArgs arguments;
    arguments.AddObject(callback->Get());
    // Both branches are const vectors that already exist, so the choice binds by reference and
    // copies no scores.
    arguments.AddArray(ScoreArray(error == nullptr && scores ? *scores : none, error == nullptr));
    CallGameCenterMethod("ScoreLoaderCallbackWrapper", arguments);
}

// The setters run at once on this thread while the final status is queued, so the managed
// leaderboard is filled before its callback hears 1. On an error no setter runs: the leaderboard
// keeps what it had and the callback hears 0.
void OnLeaderboardScores(const NativeLeaderboard& native, const GKLeaderboard& leaderboard, const HeldManagedObjectPtr& callback,
                         const std::optional<std::vector<GKScorePtr>>& scores, const NSErrorPtr& error)
{
    AttachGameCenterAnswerThread();
    ScriptingCallArgs status;
    status.AddObject(callback->Get());
    if (error != nullptr)
    {
        NSLog("Failed to load scores %s\n", error->localizedDescription().c_str());
        status.AddInt(0);
        return QueueGameCenterMethod("LeaderboardCallbackWrapper", status, callback->Get());
    }
    const ScriptingObjectPtr managed = native.managedLeaderboard->Get();
    ScriptingCallArgs scoreArray;
    // An answer with neither error nor scores still replaces the managed scores, with an empty
    // array.
    scoreArray.AddArray(ScoreArray(scores.value_or(std::vector<GKScorePtr>()), true));
    CallGameCenterObjectMethod(managed, "SetScores", scoreArray);
    // Without a score for the local player SetLocalScore is not called.
    if (GKScorePtr local = leaderboard.localPlayerScore())
    {
        GcScoreData data{};
        FillScore(data, *local);
        ScriptingCallArgs localScore;
        // Points at a record on this stack, which works only because the call below is immediate;
        // such an argument must not be queued.
        localScore.AddRawPointer(&data);
        CallGameCenterObjectMethod(managed, "SetLocalScore", localScore);
    }
    ScriptingCallArgs maxRange;
    maxRange.AddInt(static_cast<int32_t>(static_cast<uint32_t>(leaderboard.maxRange())));
    CallGameCenterObjectMethod(managed, "SetMaxRange", maxRange);
    ScriptingCallArgs title;
    title.AddManagedString(GameCenterString(leaderboard.title()));
    CallGameCenterObjectMethod(managed, "SetTitle", title);
    status.AddInt(1);
    QueueGameCenterMethod("LeaderboardCallbackWrapper", status, callback->Get());
}

struct LeaderboardRequest
{
    std::string identifier;
    int32_t timeScope, playerScope, rangeStart, rangeLength;
};

// The request fields are set before the load starts, since they decide what is asked for. This
// runs on the script's thread when no users were named, otherwise on the thread that answers the
// player lookup.
void StartLeaderboardLoad(const std::shared_ptr<NativeLeaderboard>& native, const LeaderboardRequest& request,
                          const HeldManagedObjectPtr& callback, std::shared_ptr<GKLeaderboard> leaderboard)
{
    leaderboard->identifier = request.identifier;
    leaderboard->timeScope = request.timeScope;
    leaderboard->playerScope = request.playerScope;
    leaderboard->range = NSRange{uint64_t(request.rangeStart), uint64_t(request.rangeLength)};
    {
        // From here on Loading can see the load and Dispose can drop this reference.
        std::lock_guard<std::mutex> lock(native->mutex);
        native->leaderboard = leaderboard;
    }
    // The handler owns all it needs: Dispose may clear native->leaderboard in the meantime, so the
    // answer reads the captured leaderboard instead.
    leaderboard->loadScoresWithCompletionHandler(
        [native, leaderboard, callback](std::optional<std::vector<GKScorePtr>> scores, NSErrorPtr error) {
            OnLeaderboardScores(*native, *leaderboard, callback, scores, error);
        });
}

void GameCenterPlatform_InternalReportScore(int64_t score, ScriptingStringPtr leaderboardIdentifier, ScriptingObjectPtr callback)
{
    if (GetGameKitClass(GameKitClass::kScore) == nullptr)
        return;
    auto report = std::make_shared<GKScore>(GameCenterText(leaderboardIdentifier));
    report->value = score;
    // The callback has to survive until GameKit answers; the queue then takes handles of its own,
    // so this one may go as soon as the handler does.
    auto held = std::make_shared<HeldManagedObject>(callback);
    GKScore::reportScores({report}, [held](NSErrorPtr error) {
        ScriptingCallArgs arguments;
        arguments.AddObject(held->Get());
        arguments.AddInt(error == nullptr ? 1 : 0);
        QueueGameCenterMethod("ScoreCallbackWrapper", arguments, held->Get());
    });
}

void GameCenterPlatform_InternalLoadScores(ScriptingStringPtr leaderboardIdentifier, ScriptingObjectPtr callback)
{
    if (GetGameKitClass(GameKitClass::kLeaderboard) == nullptr)
        return;
    auto leaderboard = std::make_shared<GKLeaderboard>();
    leaderboard->identifier = GameCenterText(leaderboardIdentifier);
    leaderboard->timeScope = 2;
    // Location 1 with length 1 asks for a single score, the one at the first rank.
    leaderboard->range = NSRange{1, 1};
    auto held = std::make_shared<HeldManagedObject>(callback);
    leaderboard->loadScoresWithCompletionHandler(
        [held](std::optional<std::vector<GKScorePtr>> scores, NSErrorPtr error) { OnPlainScores(held, scores, error); });
}

// Returns the handle before any answer has arrived. The record is put in the map first, so Loading
// and Dispose accept the handle even where GameKit's leaderboard class is absent and no load
// starts.
void* GcLeaderboard_GcLeaderboard_LoadScores(ScriptingObjectPtr managed, ScriptingStringPtr identifier, int32_t timeScope,
                                             int32_t playerScope, ScriptingArrayPtr userIds, int32_t rangeStart, int32_t rangeLength,
                                             ScriptingObjectPtr callback)
{
    auto native = std::make_shared<NativeLeaderboard>(managed);
    {
        std::lock_guard<std::mutex> lock(Handles().mutex);
        Handles().live[native.get()] = native;
    }
    if (GetGameKitClass(GameKitClass::kLeaderboard) == nullptr)
        return native.get();
    // The managed string is copied to native text here because the request may be used after this
    // call has returned.
    const LeaderboardRequest request{GameCenterText(identifier), timeScope, playerScope, rangeStart, rangeLength};
    auto held = std::make_shared<HeldManagedObject>(callback);
    dynamic_array<core::string> ids(MemLabelId::TempAlloc);
    ScriptingStringArrayToCoreStrings(ids, userIds);
    // No user ids means a leaderboard that isn't tied to named players; otherwise the ids must
    // first be turned into player objects, which takes a request of its own.
    if (ids.empty())
    {
        StartLeaderboardLoad(native, request, held, std::make_shared<GKLeaderboard>());
        return native.get();
    }
    std::vector<std::string> identifiers;
    for (const core::string& id : ids)
        identifiers.emplace_back(id.c_str(), id.size());
    GKPlayer::loadPlayersForIdentifiers(identifiers, [native, request, held](std::vector<GKPlayerPtr> players, NSErrorPtr error) {
        if (error != nullptr)
        {
            NSLog("Failed to init leaderboard with player ids %s\n", error->localizedDescription().c_str());
            // A failed lookup still loads scores, only without the restriction to the named
            // players, so the callback is answered either way.
            return StartLeaderboardLoad(native, request, held, std::make_shared<GKLeaderboard>());
        }
        StartLeaderboardLoad(native, request, held, std::make_shared<GKLeaderboard>(players));
    });
    return native.get();
}

// False for an unknown handle, and also while the player lookup is still running, since the
// leaderboard is set only after it.
bool GcLeaderboard_GcLeaderboard_Loading(void* handle)
{
    const std::shared_ptr<NativeLeaderboard> native = FindLeaderboard(handle);
    if (native == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(native->mutex);
    return native->leaderboard != nullptr && native->leaderboard->isLoading();
}

// A second call with the same handle finds no entry and does nothing. Ownership moves out of the
// map under its lock, and that lock is released before the record's own is taken, so the two
// mutexes are never held together.
void GcLeaderboard_GcLeaderboard_Dispose(void* handle)
{
    std::shared_ptr<NativeLeaderboard> native;
    {
        std::lock_guard<std::mutex> lock(Handles().mutex);
        const auto found = Handles().live.find(static_cast<const NativeLeaderboard*>(handle));
        if (found == Handles().live.end())
            return;
        native = std::move(found->second);
        Handles().live.erase(found);
    }
    // Declared after native, so it unlocks before native lets go of what may be the last owner of
    // this mutex.
    std::lock_guard<std::mutex> lock(native->mutex);
    native->leaderboard = nullptr;
}

// The macro joins class and name with an underscore to find the function, hence the doubled
// prefix: the managed GcLeaderboard::GcLeaderboard_LoadScores is
// GcLeaderboard_GcLeaderboard_LoadScores here.
ScriptingInternalCall s_Calls[] = {
    GAME_CENTER_INTERNAL_CALL(GameCenterPlatform, InternalReportScore),
    GAME_CENTER_INTERNAL_CALL(GameCenterPlatform, InternalLoadScores),
    GAME_CENTER_INTERNAL_CALL(GcLeaderboard, GcLeaderboard_LoadScores),
    GAME_CENTER_INTERNAL_CALL(GcLeaderboard, GcLeaderboard_Loading),
    GAME_CENTER_INTERNAL_CALL(GcLeaderboard, GcLeaderboard_Dispose),
};
}
