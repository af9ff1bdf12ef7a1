#pragma once
// The engine components a described object carries, made through the engine's
// own creation path and setters, and a scene's render settings.

#include <functional>
#include <string>
#include <vector>

#include "tools/vistrel-pack/ScriptFields.h"

class GameObject;
class Object;
class RenderSettings;
class SkinnedMeshRenderer;
class Transform;
struct RenderSettingsDescription;
struct SkinnedRendererDescription;

// The Transform of the object at a scene path, or null.
using TransformFinder = std::function<Transform*(const std::string& path)>;

// Adds the object's mesh filter, renderer or skinned renderer, camera and
// light, in that order, and lists them in `added`; false with the problem and
// its place in `error`. A skinned renderer gets its bones later.
bool AddSceneComponents(GameObject& gameObject, const ObjectDescription& described, const AssetResolver& findAsset,
                        std::vector<Object*>& added, std::string& error);

// Once the object's hierarchy is made: the skinned renderer's bones and root
// bone, each the renderer's object or one below it.
bool SetSkinnedRendererBones(SkinnedMeshRenderer& renderer, const SkinnedRendererDescription& described, const TransformFinder& findTransform,
                             std::string& error);

// Sets what the description gives of a scene's render settings.
void FillRenderSettings(RenderSettings& settings, const RenderSettingsDescription& described);
