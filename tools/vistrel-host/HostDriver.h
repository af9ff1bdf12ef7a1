#pragma once

#include <string>
// Plays the host application in this process: drives the stand-in application
// and screen, starts the engine through its facade, makes the scene views,
// enables their video, runs the main run loop until every view has its frames
// (sending the scripted messages on the way), then destroys the engine and
// waits for it to unload.

struct HostOptions;

// 0 when every view had its frames, 1 when the engine refused a call or
// reported an error (or an output could not be written), 2 on timeout.
// `summary` gets the run's one-line summary once the run began; problems met
// before it are written to standard error.
int RunHost(const HostOptions& options, std::string& summary);
