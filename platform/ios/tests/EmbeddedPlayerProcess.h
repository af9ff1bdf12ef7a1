#pragma once
// Runs the embedded player in a test's child process: a bundle whose managers
// are made in code, the run itself, and the end of the child with its verdict.

#include <chrono>
#include <functional>
#include <string>

#include "objects/managers/ManagerContext.h"
#include "objects/types/Object.h"

class PlayerSettings;
class ZerozaAppController;

extern const char* const kEmbeddedArgv[];

// Pumps the main run loop until `done` answers true; false after `limit`.
bool Pump(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10));
// Prepares the process to run the embedded player and answers the bundle's folder,
// made in the test's ChildProcessFolder; without managers the data folder has no managers file.
std::string PrepareEmbeddedProcess(bool withManagers = true);
// Makes a manager of class T and puts it in the manager context's `slot`.
template<class T>
T* NewEmbeddedManager(int32_t slot)
{
    T* manager = static_cast<T*>(
        Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    SetManagerInContext(slot, manager);
    return manager;
}
// The player settings the managers' load made; null before it.
PlayerSettings* EmbeddedPlayerSettings();
// Runs the player and pumps until graphics started and frames run.
ZerozaAppController& RunUntilFramesRun();
// Ends the child without running exit handlers over worker threads.
[[noreturn]] void Finish(const std::string& actual, const std::string& expected);
