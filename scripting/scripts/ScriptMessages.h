#pragma once

// Named messages to the scripts of game objects, and delayed invokes of a
// script's methods by name. Main thread only.

#include "core/scripting/ScriptingTypes.h"

class GameObject;
class MonoBehaviour;

// Calls the method on every script component of an active game object that has
// it, in component order; stops when a receiver destroys the game object.
// Whether any script received it.
bool SendMessageToScripts(GameObject& gameObject, const char* methodName, ScriptingObjectPtr argument);
// The game object, then its descendants depth first.
bool BroadcastMessageToScripts(GameObject& gameObject, const char* methodName, ScriptingObjectPtr argument);
// The game object, then each ancestor up to the root.
bool SendMessageUpwardsToScripts(GameObject& gameObject, const char* methodName, ScriptingObjectPtr argument);
// Routes the host's queued messages to the scripts of the scene (done at start-up).
void InstallScriptSendMessageTargets();

void InvokeDelayed(MonoBehaviour& behaviour, const char* methodName, float delay, float repeatRate);
void CancelInvoke(MonoBehaviour& behaviour, const char* methodName);
void CancelInvokeAll(MonoBehaviour& behaviour);
bool IsInvoking(MonoBehaviour& behaviour, const char* methodName);
bool IsInvokingAll(MonoBehaviour& behaviour);
