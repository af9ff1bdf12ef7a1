/*
 * Resolves a shader property name to a pointer at its value, trying sources in a fixed order.
 * Plain values ask the calling thread's device builtins for builtin-tagged names, then the first
 * sheet, then the second, and end at a typed default. Buffers skip the builtins, and textures also
 * match on dimension and can follow a default name stored in the sheet's own record. Results point
 * straight into sheet data, device state or static defaults, so they hold only while that storage
 * stays in place. Nothing here writes to a sheet or to the device.
 */
#include "graphics/shaders/ShaderPropertyLookup.h"

#include <cstring>

#include "core/math/Matrix4x4f.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/BuiltinTextures.h"

namespace
{
    // Sixteen zero bytes serve as the default for floats, ints, vectors and both buffer kinds,
    // since zero has the same bits as an int and as a float. It has static storage because results
    // carry its address.
    const float kZeroValue[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // A missing matrix answers identity rather than zeros, so multiplying by it changes nothing.
    constexpr Matrix4x4f kIdentityValue = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

    PropertyLookupResult Result(const void* value, int32_t offset, int32_t count, int32_t source)
    {
        return {value, offset, count, source};
    }

    // The null value sets an invalid name apart from a property that was merely not found, which
    // gets a readable default from DefaultResult.
    PropertyLookupResult NoNameResult() { return Result(nullptr, -1, 1, kPropertyNoName); }
    PropertyLookupResult DefaultResult(const void* value) { return Result(value, -1, 1, kPropertyDefault); }

    // The calling thread's builtin table; null without a device.
    const BuiltinShaderParamValues* GetBuiltins()
    {
        // The returned pointer leads into the device's live transform state, so a result built
        // from it shows later changes to that state.
        const GfxDevice* device = GetGfxDevice();
        return device != nullptr ? &device->GetTransformState().builtins : nullptr;
    }

    // Any builtin-tagged name, answered from the device; false when the index is outside its table.
    bool LookupBuiltin(FastPropertyName name, PropertyLookupResult& result)
    {
        const BuiltinShaderParamValues* builtins = GetBuiltins();
        const int32_t index = name.BuiltinIndex();
        if (builtins == nullptr)
            return false;
        // The name's tag picks the table, not the type the caller asked for. An index past its
        // table falls to the last branch, and the caller then goes on to the sheets.
        if (name.IsBuiltinVector() && index < kBuiltinVectorParamCount)
            result = Result(&builtins->vectors[index], index, GetBuiltinVectorArraySize(index), kPropertyFromBuiltin);
        else if (name.IsBuiltinMatrix() && index < kBuiltinMatrixParamCount)
            result = Result(&builtins->matrices[index], index, GetBuiltinMatrixArraySize(index), kPropertyFromBuiltin);
        else if (name.IsBuiltinTexture() && index < kBuiltinTextureParamCount)
            result = Result(&builtins->textures[index], index, 1, kPropertyFromBuiltin);
        else
            return false;
        return true;
    }

    // Decides whether a property found in a sheet answers the lookup or the search goes on.
    using AcceptFunc = bool (*)(const uint8_t* value, int32_t count);

    bool AcceptAny(const uint8_t*, int32_t) { return true; }

    // The handles lie packed, four bytes each, so a count of 3 checks bytes 0, 4 and 8. One zero
    // handle turns down the whole array, because a partly bound array must not hide a complete one
    // in the next sheet.
    bool AcceptAllBuffersBound(const uint8_t* value, int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            int32_t handle;
            std::memcpy(&handle, value + i * sizeof(int32_t), sizeof(handle));
            if (handle == 0)
                return false;
        }
        return true;
    }

    // Only the leading handle decides. The offset and size stored behind it in a constant buffer
    // binding are not looked at.
    bool AcceptFirstHandleBound(const uint8_t* value, int32_t)
    {
        int32_t handle;
        std::memcpy(&handle, value, sizeof(handle));
        return handle != 0;
    }

    // The first property of that name and type in the sheet, when it is accepted.
    bool FindInSheet(const ShaderPropertySheet* sheet, FastPropertyName name, int32_t type, AcceptFunc accept, int32_t source,
                     PropertyLookupResult& result)
    {
        if (sheet == nullptr)
            return false;
        for (int32_t i = sheet->GetTypeBegin(type), end = sheet->GetTypeEnd(type); i < end; ++i)
        {
            if (sheet->GetPropertyName(i) != name)
                continue;
            const uint32_t descriptor = sheet->GetDescriptor(i);
            const int32_t offset = ShaderPropertyDescriptor::Offset(descriptor);
            const int32_t count = ShaderPropertyDescriptor::ArraySize(descriptor);
            const uint8_t* value = sheet->GetValueData() + offset;
            // A rejected property ends the search of this sheet, even if the same name occurs
            // again further on. LookupValue then asks the next sheet.
            if (!accept(value, count))
                return false;
            result = Result(value, offset, count, source);
            return true;
        }
        return false;
    }

    // An invalid name is turned away before any search. The sheets are asked in order and the
    // second only when the first gives no accepted value, so a per-draw value hides a global one
    // of the same name and type.
    PropertyLookupResult LookupValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second, FastPropertyName name,
                                     int32_t type, bool answerBuiltins, AcceptFunc accept, const void* defaultValue)
    {
        if (!name.IsValid())
            return NoNameResult();
        PropertyLookupResult result;
        // With `answerBuiltins` false, as for buffers, a builtin-tagged name is searched in the
        // sheets like any other.
        if (answerBuiltins && name.IsBuiltin() && LookupBuiltin(name, result))
            return result;
        if (FindInSheet(first, name, type, accept, kPropertyFromFirstSheet, result) ||
            FindInSheet(second, name, type, accept, kPropertyFromSecondSheet, result))
            return result;
        return DefaultResult(defaultValue);
    }

    // A wanted 1 matches whatever is there; a wanted 3 matches only an actual 3. The wide second
    // parameter takes both the sheet's and the device's dimension values.
    bool MatchesDimension(int32_t wanted, int64_t actual) { return wanted == 1 || wanted == actual; }

    // Copies the record out of the byte buffer instead of casting into it, and hands back the
    // offset so that the caller can point its result at the original bytes.
    TexEnv ReadTexEnv(const ShaderPropertySheet& sheet, int32_t index, int32_t& offset)
    {
        offset = ShaderPropertyDescriptor::Offset(sheet.GetDescriptor(index));
        TexEnv env;
        std::memcpy(&env, sheet.GetValueData() + offset, sizeof(env));
        return env;
    }

    int32_t FindTextureIndex(const ShaderPropertySheet& sheet, FastPropertyName name)
    {
        for (int32_t i = sheet.GetTypeBegin(kShaderPropertyTexture), end = sheet.GetTypeEnd(kShaderPropertyTexture); i < end; ++i)
        {
            if (sheet.GetPropertyName(i) == name)
                return i;
        }
        return -1;
    }

    // The builtin texture a property's default name points at, when the device has it for the dimension.
    bool LookupDefaultBuiltin(const TexEnv& env, int32_t dimension, PropertyLookupResult& result)
    {
        // Without a builtin default name the property has no fallback of its own, and the search
        // moves to the next sheet.
        if (!env.defaultTextureName.IsBuiltinTexture())
            return false;
        const int32_t index = env.defaultTextureName.BuiltinIndex();
        const BuiltinTextureValue* builtin = GetBuiltinTextureValue(index, dimension);
        if (builtin == nullptr)
            return false;
        result = Result(builtin, index, 1, kPropertyFromBuiltin);
        return true;
    }

    // A set texture of the right dimension wins, then the record's builtin default. That default
    // counts as an answer for the sheet: if the first sheet holds an unset texture with a usable
    // builtin default, a texture bound in the second sheet is not reached.
    bool LookupTextureIn(const ShaderPropertySheet& sheet, FastPropertyName name, int32_t dimension, int32_t source,
                         PropertyLookupResult& result)
    {
        const int32_t index = FindTextureIndex(sheet, name);
        if (index < 0)
            return false;
        int32_t offset;
        const TexEnv env = ReadTexEnv(sheet, index, offset);
        if (env.texture != 0 && MatchesDimension(dimension, env.dimension))
        {
            result = Result(sheet.GetValueData() + offset, offset, 1, source);
            return true;
        }
        return LookupDefaultBuiltin(env, dimension, result);
    }
}

PropertyLookupResult LookupFloatProperty(const ShaderPropertySheet& first, const ShaderPropertySheet& second, FastPropertyName name)
{
    return LookupValue(&first, &second, name, kShaderPropertyFloat, true, AcceptAny, kZeroValue);
}

PropertyLookupResult LookupIntProperty(const ShaderPropertySheet& first, const ShaderPropertySheet& second, FastPropertyName name)
{
    return LookupValue(&first, &second, name, kShaderPropertyInt, true, AcceptAny, kZeroValue);
}

PropertyLookupResult LookupVectorProperty(const ShaderPropertySheet& first, const ShaderPropertySheet& second, FastPropertyName name)
{
    return LookupValue(&first, &second, name, kShaderPropertyVector, true, AcceptAny, kZeroValue);
}

PropertyLookupResult LookupMatrixProperty(const ShaderPropertySheet& first, const ShaderPropertySheet& second, FastPropertyName name)
{
    return LookupValue(&first, &second, name, kShaderPropertyMatrix, true, AcceptAny, &kIdentityValue);
}

PropertyLookupResult LookupBufferProperty(const ShaderPropertySheet& first, const ShaderPropertySheet& second, FastPropertyName name)
{
    return LookupValue(&first, &second, name, kShaderPropertyBuffer, false, AcceptAllBuffersBound, kZeroValue);
}

PropertyLookupResult LookupConstantBufferProperty(const ShaderPropertySheet* first, const ShaderPropertySheet* second,
                                                  FastPropertyName name)
{
    return LookupValue(first, second, name, kShaderPropertyConstantBuffer, false, AcceptFirstHandleBound, kZeroValue);
}

// The index is checked against the table before it is used, so callers may pass it unchecked. A
// zero texture counts as not set.
const BuiltinTextureValue* GetBuiltinTextureValue(int32_t index, int32_t dimension)
{
    const BuiltinShaderParamValues* builtins = GetBuiltins();
    if (builtins == nullptr || index < 0 || index >= kBuiltinTextureParamCount)
        return nullptr;
    const BuiltinTextureValue& value = builtins->textures[index];
    if (value.texture == 0 || !MatchesDimension(dimension, static_cast<int64_t>(value.dimension)))
        return nullptr;
    return &value;
}

PropertyLookupResult LookupTextureProperty(const ShaderPropertySheet& first, const ShaderPropertySheet& second, FastPropertyName name,
                                           int32_t dimension, bool alternateDefault)
{
    // A builtin name whose texture is unset or of another dimension is not final here: the sheets
    // and then the default texture still get their turn.
    if (name.IsBuiltinTexture())
    {
        if (const BuiltinTextureValue* builtin = GetBuiltinTextureValue(name.BuiltinIndex(), dimension))
            return Result(builtin, name.BuiltinIndex(), 1, kPropertyFromBuiltin);
    }
    PropertyLookupResult result;
    if (LookupTextureIn(first, name, dimension, kPropertyFromFirstSheet, result) ||
        LookupTextureIn(second, name, dimension, kPropertyFromSecondSheet, result))
        return result;
    return DefaultResult(&GetDefaultTextureForDimension(dimension, alternateDefault));
}

// Unlike LookupTextureProperty, this reports what the single sheet says, even if that is an unset
// texture.
PropertyLookupResult LookupTextureInSheet(const ShaderPropertySheet& sheet, FastPropertyName name, int32_t dimension)
{
    const int32_t index = FindTextureIndex(sheet, name);
    if (index < 0)
        return Result(nullptr, -1, 1, kPropertyDefault);
    int32_t offset;
    const TexEnv env = ReadTexEnv(sheet, index, offset);
    const PropertyLookupResult own = Result(sheet.GetValueData() + offset, offset, 1, kPropertyFromFirstSheet);
    if (env.texture != 0 && MatchesDimension(dimension, env.dimension))
        return own;
    if (env.defaultTextureName.IsBuiltinTexture())
    {
        const int32_t builtinIndex = env.defaultTextureName.BuiltinIndex();
        // The value is null here when the device lacks that texture for the dimension, although
        // the source still reads kPropertyFromBuiltin. Callers have to test the value and not just
        // the source.
        return Result(GetBuiltinTextureValue(builtinIndex, dimension), builtinIndex, 1, kPropertyFromBuiltin);
    }
    return own;
}
