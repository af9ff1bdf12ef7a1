#include "bindings/shaders/PropertyArrays.h"

#include <cstring>

#include "bindings/frame/ScriptingArrays.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Vector3f.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"

namespace
{
size_t ElementSize(int32_t type)
{
    return type == kShaderPropertyFloat ? sizeof(float) : type == kShaderPropertyVector ? sizeof(Vector4f) : sizeof(Matrix4x4f);
}

// The property's elements as one byte run (a copy the sheet made).
dynamic_array<uint8_t> SheetArrayBytes(const ShaderPropertySheet& sheet, FastPropertyName name, int32_t type)
{
    dynamic_array<uint8_t> bytes(MemLabelId::TempAlloc);
    const auto take = [&](const auto& elements) {
        bytes.resize_uninitialized(elements.size() * sizeof(elements[0]));
        if (!elements.empty())
            std::memcpy(bytes.data(), elements.data(), bytes.size());
    };
    if (type == kShaderPropertyFloat)
        take(sheet.GetFloatArray(name));
    else if (type == kShaderPropertyVector)
        take(sheet.GetVectorArray(name));
    else
        take(sheet.GetMatrixArray(name));
    return bytes;
}

ScriptingClassPtr CoreModuleClass(const char* name)
{
    return ScriptingFindClassOptional("ZerozaEngine.CoreModule.dll", "ZerozaEngine", name);
}
}

FastPropertyName PropertyNameOf(int32_t id)
{
    FastPropertyName name;
    name.index = id;
    return name;
}

bool BorrowArrayElements(ScriptingArrayPtr values, int32_t count, size_t elementSize, const char* parameterName, const void*& first,
                         ScriptingExceptionPtr& exception)
{
    first = nullptr;
    if (count < 0)
    {
        exception = ScriptingCreateArgumentException("count is negative");
        return false;
    }
    if (!CheckManagedArrayLength(values, uint64_t(count), parameterName, exception) ||
        (count > 0 && !CheckManagedArrayElementSize(values, elementSize, parameterName, exception)))
        return false;
    if (count > 0)
        first = ScriptingArrayElementPtr(values, int32_t(elementSize), 0);
    return true;
}

int32_t SheetArrayCount(const ShaderPropertySheet& sheet, FastPropertyName name, int32_t type)
{
    return type == kShaderPropertyFloat ? sheet.GetFloatArraySize(name)
           : type == kShaderPropertyVector ? sheet.GetVectorArraySize(name)
                                           : sheet.GetMatrixArraySize(name);
}

ScriptingArrayPtr SheetArrayToManaged(const ShaderPropertySheet& sheet, FastPropertyName name, int32_t type, ScriptingClassPtr elementClass)
{
    if (elementClass == nullptr)
        return nullptr;
    const dynamic_array<uint8_t> bytes = SheetArrayBytes(sheet, name, type);
    return NativeArrayToScriptingArray(elementClass, bytes.data(), ElementSize(type), bytes.size() / ElementSize(type));
}

void ExtractSheetArray(const ShaderPropertySheet& sheet, FastPropertyName name, int32_t type, ScriptingArrayPtr values,
                       ScriptingExceptionPtr& exception)
{
    const dynamic_array<uint8_t> bytes = SheetArrayBytes(sheet, name, type);
    const size_t count = bytes.size() / ElementSize(type);
    if (count == 0 || !CheckManagedArrayLength(values, count, "values", exception) ||
        !CheckManagedArrayElementSize(values, ElementSize(type), "values", exception) ||
        !CheckManagedArrayHoldsNoReferences(values, "values", exception))
        return;
    std::memcpy(ScriptingArrayElementPtr(values, int32_t(ElementSize(type)), 0), bytes.data(), bytes.size());
}

ScriptingClassPtr ManagedArrayElementClass(int32_t type)
{
    if (type == kShaderPropertyFloat)
        return GetMonoManagerCommonClasses().single;
    return CoreModuleClass(type == kShaderPropertyVector ? "Vector4" : "Matrix4x4");
}

ScriptingClassPtr ManagedColorClass() { return CoreModuleClass("Color"); }
