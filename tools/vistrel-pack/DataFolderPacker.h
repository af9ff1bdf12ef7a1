#pragma once
// Turns a scene description into a player data folder: "boot.config", the
// scripting start-up lists, "globalgamemanagers" and its assets file, and one
// level file per scene, all written by the engine's own serialization.

#include <filesystem>
#include <string>

struct SceneDescription;

// Starts what packing needs, once per process, as the player starts it: the
// object model and the managed runtime with the images compiled into the
// program. False with the reason.
bool StartPackingEngine(std::string& error);

// Builds the folder beside `folder` and moves it into place only when every
// file is complete; on failure nothing is left and `error` says why (with the
// description's place where one is at fault). The same description always
// gives the same bytes.
bool PackDataFolder(const SceneDescription& description, const std::string& folder, std::string& error);

// Removes a folder a pack made or may replace, the files that mark it as a
// pack's own last, so that a removal stopped half-way leaves a folder the next
// pack replaces; a link is removed, never what it leads to.
void RemovePackedFolder(const std::filesystem::path& folder);
