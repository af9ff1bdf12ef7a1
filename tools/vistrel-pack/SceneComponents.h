#pragma once
// The engine components a described object carries, made through the engine's
// own creation path and setters.

#include <string>
#include <vector>

#include "tools/vistrel-pack/ScriptFields.h"

class GameObject;
class Object;

// Adds the object's mesh filter, renderer, camera and light, in that order,
// and lists them in `added`; false with the problem and its place in `error`.
bool AddSceneComponents(GameObject& gameObject, const ObjectDescription& described, const AssetResolver& findAsset,
                        std::vector<Object*>& added, std::string& error);
