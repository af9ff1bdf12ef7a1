#pragma once
// What a program needs to run a call through the plug-in the way the call kit
// does: where the plug-in library is, a material folder to load, and the
// events the plug-in reported.

#include <cstdint>
#include <string>

namespace rtckit
{
class RtcKitHost;
}

// The library this program linked the plug-in from.
std::string PluginPath();
// A new folder with a "material.json" of one scene-video view, in the ChildProcessFolder.
std::string MaterialFolder();
// The "loadMaterial" property text for that folder shown in the view of `viewHandle`.
std::string LoadMaterialRequest(const std::string& folder, int64_t viewHandle);
bool HasEvent(const rtckit::RtcKitHost& host, const std::string& key);
// How many events of that key the kit heard so far.
int64_t CountEvents(const rtckit::RtcKitHost& host, const std::string& key);
