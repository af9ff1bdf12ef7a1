#pragma once

// Arrays of managed structures and objects that hold references: keywords,
// player-loop systems and native peers. Their elements are converted one by
// one, every stored reference through the write barrier.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"

class LocalKeywordSpace;
struct PlayerLoopSystemInternal;

struct GlobalKeywordRecord
{
    core::string name;
    int32_t index = 0;
};

struct LocalKeywordRecord
{
    const LocalKeywordSpace* space = nullptr;
    core::string name;
    int32_t index = 0;
};

// The name of a `ref` keyword argument into the native record's string; null leaves it empty.
void ConvertKeywordName(ScriptingStringPtr name, core::string& out);

// New managed GlobalKeyword[] and LocalKeyword[] arrays, the names made from the engine strings.
ScriptingArrayPtr GlobalKeywordsToScriptingArray(const dynamic_array<GlobalKeywordRecord>& keywords);
ScriptingArrayPtr LocalKeywordsToScriptingArray(const dynamic_array<LocalKeywordRecord>& keywords);
// A managed LocalKeyword[] appended as native records (null or empty: nothing).
void ScriptingArrayToLocalKeywords(ScriptingArrayPtr array, dynamic_array<LocalKeywordRecord>& out);

// A new managed PlayerLoopSystemInternal[]: each class becomes its System.Type (null stays null).
ScriptingArrayPtr PlayerLoopSystemsToScriptingArray(const dynamic_array<PlayerLoopSystemInternal>& systems);
// A managed PlayerLoopSystemInternal[] appended as native records, each type as its class.
void ScriptingArrayToPlayerLoopSystems(ScriptingArrayPtr array, dynamic_array<PlayerLoopSystemInternal>& out);

// A new managed array of the named core-module class: null for a null peer,
// else a new managed object (no constructor run) holding the peer in its first field.
// Null without the class; an element stays null when the runtime makes no object.
ScriptingArrayPtr PeerHoldersToScriptingArray(const char* nameSpace, const char* className, const dynamic_array<void*>& peers);
// The same for DiagnosticSwitch.
ScriptingArrayPtr DiagnosticSwitchesToScriptingArray(const dynamic_array<void*>& switches);
// Stores into `slot` null for a null buffer, else a new managed GraphicsBuffer
// (no constructor run) holding the buffer in its first field; null when the
// runtime makes none, and the buffer is then still the caller's.
void CreateGraphicsBufferWrapper(ScriptingObjectPtr* slot, void* buffer);
