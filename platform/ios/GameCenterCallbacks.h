#pragma once
// How Game Center answers reach the managed GameCenterPlatform: its static
// methods called by name, either at once on the answering thread or queued and
// delivered one per pump.

#include <cstdint>
#include <memory>
#include <string>

#include "core/scripting/ManagedGCHandle.h"
#include "core/scripting/ScriptingTypes.h"

struct ScriptingCallArgs;

// Attaches a platform answer's thread to the managed domain before it makes
// managed strings, arrays or images; once attached, a thread stays so.
void AttachGameCenterAnswerThread();
// GameCenterPlatform.<method>(arguments) now, with this thread attached to the managed domain.
void CallGameCenterMethod(const char* method, ScriptingCallArgs& arguments);
// <method>(arguments) on a managed object, such as a leaderboard.
void CallGameCenterObjectMethod(ScriptingObjectPtr target, const char* method, ScriptingCallArgs& arguments);
// Appends an entry; the callback object and the arguments' managed references
// stay alive until it is delivered. Any thread.
void QueueGameCenterMethod(const char* method, const ScriptingCallArgs& arguments, ScriptingObjectPtr callback = nullptr);
// Appends a native step, run on the main thread in queue order with the methods:
// the pump runs the steps ahead of a method entry without counting them. Any thread.
void QueueGameCenterStep(void (*step)(void*), void* data);
// Delivers the front method entry, if any, after the steps ahead of it (the
// engine's Game Center callback step).
void PumpGameCenterCallbacks();

// A managed object kept alive while a platform request is in flight.
class HeldManagedObject
{
public:
    explicit HeldManagedObject(ScriptingObjectPtr object);
    ~HeldManagedObject();
    HeldManagedObject(const HeldManagedObject&) = delete;
    HeldManagedObject& operator=(const HeldManagedObject&) = delete;
    ScriptingObjectPtr Get() const;

private:
    ManagedGCHandle m_Handle;
};
using HeldManagedObjectPtr = std::shared_ptr<HeldManagedObject>;

// A new managed array of the Game Center value type `className`.
ScriptingArrayPtr NewGameCenterArray(const char* className, int32_t elementSize, size_t count);
// A managed string from UTF-8.
ScriptingStringPtr GameCenterString(const std::string& utf8);
// The UTF-8 of a managed string, whole (a NUL inside among it); empty for null.
std::string GameCenterText(ScriptingStringPtr text);
// Stores a managed reference into a managed array element or record.
void StoreGameCenterReference(void* slot, void* value);

// The registration record of GameCenterPlatform_<name> or GcLeaderboard_<name>.
#define GAME_CENTER_INTERNAL_CALL(className, name) \
    {"ZerozaEngine.SocialPlatforms.GameCenter." #className "::" #name, Entry(&className##_##name)}
