#include "bindings/routines/ScriptingPropertyIndex.h"

#include "bindings/frame/ScriptingArguments.h"
#include "graphics/shaders/FastPropertyName.h"

int32_t PropertyIndexFromScriptingString(ScriptingStringPtr const* string)
{
    if (string == nullptr || *string == nullptr)
        return FastPropertyName::kUninitialized;
    // Names are interned as C strings: one holding a NUL would be another property's name.
    ScriptingStringArgument text(*string);
    const char* name = text.EnsureConvertedName();
    return name != nullptr ? FastPropertyName(name).index : FastPropertyName::kUninitialized;
}
