/*
 * Holds one function pointer through which graphics code reaches the builtin resources, and logs
 * an error when a resource is requested before it is set.
 */
#include "graphics/shaders/BuiltinResourceFinder.h"

#include "core/log/Log.h"
#include "core/strings/String.h"

namespace
{
    BuiltinResourceFinder s_Finder = nullptr;
}

void SetBuiltinResourceFinder(BuiltinResourceFinder finder)
{
    s_Finder = finder;
}

BuiltinResourceFinder GetBuiltinResourceFinder()
{
    return s_Finder;
}

Object* FindBuiltinResourceForGraphics(const TypeInfo& type, core::string_ref name)
{
    if (s_Finder != nullptr)
        return s_Finder(type, name);
    // The view need not end in a zero, which %s requires, so the name is copied first.
    const core::string text(name);
    LogFormat(kLogError, "The resource %s could not be loaded: the builtin resources are not registered.", text.c_str());
    return nullptr;
}
