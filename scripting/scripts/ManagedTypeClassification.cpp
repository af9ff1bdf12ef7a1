#include "scripting/scripts/ManagedTypeClassification.h"

#include <cstring>

#include "core/strings/FormatToString.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "sdk/runtime/Embedding.h"

namespace
{
    // Element type codes of the runtime's type signatures.
    constexpr int32_t kTypeBoolean = 2;
    constexpr int32_t kTypeDouble = 13;
    constexpr int32_t kTypePointer = 15;
    constexpr int32_t kTypeNativeInt = 24;
    constexpr int32_t kFieldStatic = 0x10;

    bool IsPrimitive(ScriptingTypePtr type)
    {
        const int32_t code = ScriptingTypeGetTypeEnum(type);
        return (code >= kTypeBoolean && code <= kTypeDouble) || code == kTypePointer || code == kTypeNativeInt;
    }

    bool IsCorlibClassNamed(ScriptingClassPtr klass, const char* name)
    {
        return klass != nullptr && std::strcmp(ScriptingClassGetName(klass), name) == 0 &&
               ScriptingClassGetImage(klass) == ScriptingGetCorlib();
    }

    template<typename Predicate>
    bool AllInstanceFields(ScriptingClassPtr klass, Predicate predicate)
    {
        dynamic_array<ScriptingFieldPtr> fields;
        ScriptingClassCollectFields(klass, fields);
        for (ScriptingFieldPtr field : fields)
        {
            if ((ScriptingFieldGetFlags(field) & kFieldStatic) == 0 && !predicate(ScriptingFieldGetType(field)))
                return false;
        }
        return true;
    }
}

bool IsCorlibGenericList(ScriptingClassPtr klass) { return IsCorlibClassNamed(klass, "List`1"); }

bool IsCorlibGenericDictionary(ScriptingClassPtr klass) { return IsCorlibClassNamed(klass, "Dictionary`2"); }

ScriptingFieldPtr GetListItemsField(ScriptingClassPtr klass)
{
    if (!IsCorlibGenericList(klass))
        return nullptr;
    dynamic_array<ScriptingFieldPtr> fields;
    ScriptingClassCollectFields(klass, fields);
    for (ScriptingFieldPtr field : fields)
    {
        if (ScriptingFieldGetOffset(field) == kScriptingObjectHeaderSize)
            return field;
    }
    return nullptr;
}

bool IsUnmanagedType(ScriptingTypePtr type)
{
    if (IsPrimitive(type))
        return true;
    ScriptingClassPtr klass = ScriptingClassFromType(type);
    if (klass == nullptr || !ScriptingClassIsValueType(klass))
        return false;
    return ScriptingClassIsBlittable(klass) || AllInstanceFields(klass, &IsUnmanagedType);
}

bool IsValidNativeContainerElementType(ScriptingTypePtr type)
{
    if (IsPrimitive(type))
        return true;
    ScriptingClassPtr klass = ScriptingClassFromType(type);
    if (klass == nullptr || !ScriptingClassIsValueType(klass))
        return false;
    const CoreScriptingClasses* classes = GetCoreScriptingClasses();
    ScriptingClassPtr containerAttribute = classes != nullptr ? classes->nativeContainerAttribute : nullptr;
    if (containerAttribute != nullptr && ScriptingClassHasAttribute(klass, containerAttribute))
        return false;
    return AllInstanceFields(klass, &IsValidNativeContainerElementType);
}

core::string FormatUnsupportedEnumTypeMessage(ScriptingFieldPtr field)
{
    char* typeName = ScriptingTypeGetName(ScriptingFieldGetType(field));
    core::string message = FormatToString("Unsupported enum type '%s' used for field '%s' in class '%s'", typeName,
                                  ScriptingFieldGetName(field), ScriptingClassGetName(ScriptingFieldGetParent(field)));
    brelt_free(typeName);
    return message;
}
