#pragma once

// The managed runtime's handles as native code holds them: one pointer each,
// null meaning none.

namespace rt
{
    struct Class;
    struct Method;
}
namespace System
{
    class Object;
}

using ScriptingClassPtr = rt::Class*;
using ScriptingMethodPtr = rt::Method*;
using ScriptingObjectPtr = System::Object*;
