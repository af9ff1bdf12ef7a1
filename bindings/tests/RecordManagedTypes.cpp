/*
 * Registers each record structure and peer-holding class with the runtime's reflection, giving its
 * namespace, name, image and fields. Fields are listed under their managed names and bound to C++
 * members, so code that looks a field up by name reaches the right storage.
 */
#include "bindings/tests/RecordManagedTypes.h"

#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/fixture/CoreModule.h"

using namespace ZerozaEngine;

// The structures carry the sequential-layout flag because their fields are laid out in declaration
// order; the classes below do not.
RT_REFLECT(Rendering::GlobalKeyword)
{
    b.Describe("ZerozaEngine.Rendering", "GlobalKeyword", gCoreModuleImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    b.Field("name", &Rendering::GlobalKeyword::name);
    b.Field("index", &Rendering::GlobalKeyword::index);
}

RT_REFLECT(Rendering::LocalKeyword)
{
    b.Describe("ZerozaEngine.Rendering", "LocalKeyword", gCoreModuleImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    b.Field("space", &Rendering::LocalKeyword::space);
    b.Field("name", &Rendering::LocalKeyword::name);
    b.Field("index", &Rendering::LocalKeyword::index);
}

RT_REFLECT(LowLevel::PlayerLoopSystemInternal)
{
    b.Describe("ZerozaEngine.LowLevel", "PlayerLoopSystemInternal", gCoreModuleImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    b.Field("type", &LowLevel::PlayerLoopSystemInternal::type);
    b.Field("updateDelegate", &LowLevel::PlayerLoopSystemInternal::updateDelegate);
    b.Field("updateFunction", &LowLevel::PlayerLoopSystemInternal::updateFunction);
    // The managed name differs from the C++ member here and on the next field, so renaming the
    // member must leave the string unchanged.
    b.Field("loopConditionFunction", &LowLevel::PlayerLoopSystemInternal::loopCondition);
    b.Field("numSubSystems", &LowLevel::PlayerLoopSystemInternal::subSystemCount);
}

RT_REFLECT(DiagnosticSwitch)
{
    b.Describe("ZerozaEngine", "DiagnosticSwitch", gCoreModuleImage, rt::kTypePublic);
    // The pointer to the native peer is the one field described for this class, and the same holds
    // for the two classes after it.
    b.Field("m_Ptr", &DiagnosticSwitch::m_Ptr);
}

RT_REFLECT(GraphicsBuffer)
{
    b.Describe("ZerozaEngine", "GraphicsBuffer", gCoreModuleImage, rt::kTypePublic);
    b.Field("m_Ptr", &GraphicsBuffer::m_Ptr);
}

RT_REFLECT(Rendering::CommandBuffer)
{
    b.Describe("ZerozaEngine.Rendering", "CommandBuffer", gCoreModuleImage, rt::kTypePublic);
    b.Field("m_Ptr", &Rendering::CommandBuffer::m_Ptr);
}
