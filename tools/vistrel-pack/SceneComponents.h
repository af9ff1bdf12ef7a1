#pragma once
// The engine components a described object carries, made through the engine's
// own creation path and setters, and a scene's render settings.

#include <string>
#include <vector>

#include "tools/vistrel-pack/ScriptFields.h"

class GameObject;
class Object;
class RenderSettings;
struct RenderSettingsDescription;

// Adds the object's mesh filter, renderer, camera and light, in that order,
// and lists them in `added`; false with the problem and its place in `error`.
bool AddSceneComponents(GameObject& gameObject, const ObjectDescription& described, const AssetResolver& findAsset,
                        std::vector<Object*>& added, std::string& error);

// Sets what the description gives of a scene's render settings.
void FillRenderSettings(RenderSettings& settings, const RenderSettingsDescription& described);
