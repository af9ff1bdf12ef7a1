#include "bindings/routines/ScriptingPropertyIndex.h"

#include "graphics/shaders/FastPropertyName.h"
#include "scripting/runtime/ScriptingStrings.h"

int32_t PropertyIndexFromScriptingString(ScriptingStringPtr const* string)
{
    if (string == nullptr || *string == nullptr)
        return FastPropertyName::kUninitialized;
    const core::string text = ScriptingStringPtrToCoreString(string);
    FastPropertyName name;
    name.Init(text.c_str());
    return name.index;
}
