#pragma once
// Gives a script component's managed fields the values a description names.

#include <functional>
#include <string>

#include "tools/vistrel-pack/SceneDescription.h"

class MonoBehaviour;
class Object;

// The engine objects a reference path may name, in the order they are tried:
// the object's Transform, then its script components. Empty when the path
// names no object.
using ReferenceResolver = std::function<std::vector<Object*>(const std::string& path)>;
// The texture, mesh or material of the description with that name; null when there is none.
using AssetResolver = std::function<Object*(const std::string& name)>;

// Sets each described field of the behaviour's script instance; false with
// "<place>: <problem>" in `error` for a field that is missing, not stored, or
// of a type the value does not fit.
bool SetScriptFields(MonoBehaviour& behaviour, const ScriptDescription& script, const ReferenceResolver& resolve, const AssetResolver& resolveAsset,
                     std::string& error);
