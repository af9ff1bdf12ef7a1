#pragma once

// What a script component needs from the camera, immediate-mode GUI and
// animation modules. Each module fills its slots when it is linked in; an
// empty slot means the module is absent, and the script component then skips
// that step (the GUI one with a console note).

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/DynamicArray.h"

class GameObject;
class MonoBehaviour;
class Object;
struct ListHead;
struct ListNode;
struct TypeInfo;

// A script's OnRenderImage as a camera's image-effect filter.
struct ScriptImageFilter
{
    using RenderFunction = void (*)(MonoBehaviour* behaviour, Object* source, Object* destination);

    MonoBehaviour* behaviour = nullptr;
    RenderFunction render = nullptr;
    bool transformsToLDR = false;
    bool usesCommandBuffer = false;
    // 0 before the transparent pass, 1 after everything, 2 after the resolution scale.
    int32_t kind = 1;

    bool operator==(const ScriptImageFilter&) const = default;
};

// The GUI module's per-behaviour state; created on first use and freed with the behaviour.
struct ObjectGUIState
{
    int32_t windowID = -1;
    int32_t layoutID = -1;
    dynamic_array<int32_t> controlIDs;
};

struct ScriptComponentHooks
{
    // Camera manager: the list of behaviours whose OnRenderObject it calls after rendering.
    ListHead* (*renderObjectList)() = nullptr;
    // Camera: the game object's camera component, null without one.
    Object* (*findCamera)(GameObject& gameObject) = nullptr;
    void (*addImageFilter)(Object& camera, const ScriptImageFilter& filter) = nullptr;
    void (*removeImageFilter)(Object& camera, const ScriptImageFilter& filter) = nullptr;

    // Immediate-mode GUI: the GUI mask for a script class, and its list of GUI behaviours.
    int32_t (*guiMaskForClass)(ScriptingClassPtr klass) = nullptr;
    void (*addGUIBehaviour)(ListNode& node) = nullptr;
    // Runs OnGUI for one event of a display; layout and skin pass through from the module's own call.
    bool (*callOnGUI)(int32_t display, ObjectGUIState& state, int32_t layout, int32_t skin, ScriptingMethodPtr onGUI,
                      int32_t instanceID) = nullptr;

    // Animation: binds curves of the given custom binding type on the type's objects.
    void (*registerEnabledBinding)(const TypeInfo& type, int32_t customBindingType) = nullptr;
    void (*unregisterEnabledBinding)(const TypeInfo& type, int32_t customBindingType) = nullptr;
};

ScriptComponentHooks& GetScriptComponentHooks();
