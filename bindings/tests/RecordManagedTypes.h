/*
 * Declares plain-field mirrors of keyword and player-loop records, plus three classes that each
 * hold one native pointer. RT_STRUCT marks the value types and RT_CLASS the objects derived from
 * System::Object.
 */
#pragma once
// The managed structures and peer-holding classes that the record conversions
// create, declared for tests in the fixture's core module image.

#include <cstdint>

#include "sdk/runtime/Object.h"
#include "sdk/runtime/corlib/Reflection.h"

namespace ZerozaEngine
{
namespace Rendering
{
struct GlobalKeyword
{
    RT_STRUCT(GlobalKeyword)
    System::String* name;
    int32_t index;
};

// Unlike GlobalKeyword it starts with a space pointer, so the name and index sit one pointer
// further in; field order is part of the layout.
struct LocalKeyword
{
    RT_STRUCT(LocalKeyword)
    void* space;
    System::String* name;
    int32_t index;
};
}

namespace LowLevel
{
struct PlayerLoopSystemInternal
{
    RT_STRUCT(PlayerLoopSystemInternal)
    System::Type* type;
    System::Object* updateDelegate;
    void* updateFunction;
    void* loopCondition;
    int32_t subSystemCount;
};
}

class DiagnosticSwitch : public System::Object
{
    RT_CLASS(DiagnosticSwitch, System::Object)

public:
    void* m_Ptr;
};

class GraphicsBuffer : public System::Object
{
    RT_CLASS(GraphicsBuffer, System::Object)

public:
    void* m_Ptr;
};

namespace Rendering
{
class CommandBuffer : public System::Object
{
    RT_CLASS(CommandBuffer, System::Object)

public:
    void* m_Ptr;
};
}
}
