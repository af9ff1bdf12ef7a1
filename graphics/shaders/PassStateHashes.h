#pragma once
// Hashes that key cached pass state: the values of the properties a render
// state reads, and everything a pass variant draws with.

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "graphics/shaders/FastPropertyName.h"

class LocalKeywordState;
class Shader;
class ShaderPropertySheet;
struct ShaderPass;

// XXH32 over the 32-bit patterns of the listed names' float values (as the
// property lookup finds them, in list order); 0 for an empty list.
uint32_t HashStatePropertyValues(const dynamic_array<FastPropertyName>& names, const ShaderPropertySheet& sheet,
                                 const ShaderPropertySheet& globalSheet);
// XXH32 over the listed names in list order; 0 for an empty list.
uint32_t HashStatePropertyNames(const dynamic_array<FastPropertyName>& names);

// XXH32 of the pass identity, `keywords`, the values the selected variants read
// from `sheet` and the pass's state properties found there. The per-material
// constant buffer's values go to `secondHash` instead (0 when there are none).
uint32_t HashPassVariant(ShaderPass& pass, const LocalKeywordState& keywords, const ShaderPropertySheet& sheet, const Shader* shader,
                         int32_t subShaderIndex, int32_t passIndex, uint32_t& secondHash);
