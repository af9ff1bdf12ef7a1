#pragma once

#include <cstdint>

#include "graphics/shaders/FastPropertyName.h"

class ShaderPropertySheet;
struct BuiltinTextureValue;
struct TexEnv;

// Where a looked-up value came from.
enum PropertyLookupSource : int32_t
{
    kPropertyFromFirstSheet = 0,
    kPropertyFromSecondSheet = 1,
    kPropertyFromBuiltin = 2,
    kPropertyNoName = 3,
    kPropertyDefault = 4,
};

// A value found for a draw: the first sheet (per-draw or material), the second
// (global) sheet, the calling thread's device builtins, or a typed default.
// Texture lookups point `value` at a BuiltinTextureValue when `source` is
// kPropertyFromBuiltin and at a TexEnv otherwise.
struct PropertyLookupResult
{
    const void* value;
    // Byte offset in the sheet's value data, the builtin index, or -1.
    int32_t offset;
    // Array elements; 1 for a plain value.
    int32_t count;
    int32_t source;
};

// Builtin-tagged names are answered from the device whatever the type asked.
PropertyLookupResult LookupFloatProperty(const ShaderPropertySheet& first, const ShaderPropertySheet& second, FastPropertyName name);
PropertyLookupResult LookupIntProperty(const ShaderPropertySheet& first, const ShaderPropertySheet& second, FastPropertyName name);
PropertyLookupResult LookupVectorProperty(const ShaderPropertySheet& first, const ShaderPropertySheet& second, FastPropertyName name);
PropertyLookupResult LookupMatrixProperty(const ShaderPropertySheet& first, const ShaderPropertySheet& second, FastPropertyName name);
// A buffer counts only when every element is bound; otherwise the next sheet is asked.
PropertyLookupResult LookupBufferProperty(const ShaderPropertySheet& first, const ShaderPropertySheet& second, FastPropertyName name);
// A constant buffer counts when its handle is bound; either sheet may be null.
PropertyLookupResult LookupConstantBufferProperty(const ShaderPropertySheet* first, const ShaderPropertySheet* second,
                                                  FastPropertyName name);
// Dimension 1 accepts any texture. Unset textures fall back to their builtin
// default name, then to the default texture of the dimension
// (`alternateDefault` picks the multisampled one).
PropertyLookupResult LookupTextureProperty(const ShaderPropertySheet& first, const ShaderPropertySheet& second, FastPropertyName name,
                                           int32_t dimension, bool alternateDefault);
// One sheet, no default: value null when the sheet lacks the property; an
// unset or mismatching texture without builtin default answers its own record.
PropertyLookupResult LookupTextureInSheet(const ShaderPropertySheet& sheet, FastPropertyName name, int32_t dimension);
// The device's builtin texture when it is set and matches the dimension; else null.
const BuiltinTextureValue* GetBuiltinTextureValue(int32_t index, int32_t dimension);
