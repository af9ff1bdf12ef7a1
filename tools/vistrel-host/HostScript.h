#pragma once
// The messages a --script file has the host send: JSON lines
// {"atFrame": n, "key": "...", "message": ...}, sent in the file's order once
// the views have had n frames. A message that is not a string is sent as its JSON text.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

struct ScriptedMessage
{
    long atFrame = 0;
    std::string key;
    std::string message;
    int line = 0;  // in the script file, for what is said of it
};

// Blank lines are skipped; false with `error` naming the file and line otherwise.
// A line waiting for more than `lastFrame` frames is refused: the run ends
// before it could be sent.
bool ParseHostScript(const std::string& text, const std::string& fileName, long lastFrame, std::vector<ScriptedMessage>& out,
                     std::string& error);
// False, with `error` naming the file and line, when a "setEncodeParam" (or an
// "addSceneView"'s "config") would resize the views away from the run's
// `width` x `height`: it gives a "width" or "height" that is not that size's
// whole number. The host keeps frames of its one size only, as a clip holds one size.
bool ScriptKeepsFrameSize(const std::vector<ScriptedMessage>& script, const std::string& fileName, int width, int height,
                          std::string& error);
// False, with `error` naming the file and line, for an "enableSceneVideo" that
// turns a view's video off or a "removeSceneView" naming a view: the run waits for every view's frames.
bool ScriptKeepsEveryView(const std::vector<ScriptedMessage>& script, const std::string& fileName, std::string& error);
// The most bytes a script may hold: a file or device that never ends would
// otherwise take all memory until the deadline.
constexpr size_t kMaxHostScriptBytes = size_t(64) << 20;

// Reads the file as its bytes come (a pipe's writer may be slow to open it or
// to end it) until `deadline`, or until `stopEvent` (-1 for none) is readable;
// `late` says either ended the read. A file of more than kMaxHostScriptBytes is refused.
bool ReadHostScript(const std::string& path, long lastFrame, std::chrono::steady_clock::time_point deadline,
                    std::vector<ScriptedMessage>& out, std::string& error, bool& late, int stopEvent = -1);
