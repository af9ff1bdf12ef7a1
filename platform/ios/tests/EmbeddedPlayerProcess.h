#pragma once
// Runs the embedded player in a test's child process: a bundle whose managers
// are made in code, the run itself, and the end of the child with its verdict.

#include <functional>
#include <string>

class PlayerSettings;
class ZerozaAppController;

extern const char* const kEmbeddedArgv[];

// Pumps the main run loop until `done` answers true; false after 10 seconds.
bool Pump(const std::function<bool()>& done);
// Prepares the process to run the embedded player; without managers the data folder has no managers file.
void PrepareEmbeddedProcess(bool withManagers = true);
// The player settings the managers' load made; null before it.
PlayerSettings* EmbeddedPlayerSettings();
// Runs the player and pumps until graphics started and frames run.
ZerozaAppController& RunUntilFramesRun();
// Ends the child without running exit handlers over worker threads.
[[noreturn]] void Finish(const std::string& actual, const std::string& expected);
