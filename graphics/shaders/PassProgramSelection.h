#pragma once
// Which compiled variant of each stage program draws a pass for a keyword state,
// with retries past variants the device cannot run.

#include <cstdint>

#include "graphics/shaders/ShaderPassState.h"

class LocalKeywordState;
class Shader;
class ShaderProgram;
class ShaderSubProgram;
struct ShaderPass;

// The selected variant of every stage slot; null for a stage without a program.
struct PassProgramSelection
{
    ShaderSubProgram* programs[kShaderStageCount] = {};
};

enum PassSelectionResult : int32_t
{
    kPassSelectionUsePrograms = 0,
    kPassSelectionUseErrorShader = 1,
    kPassSelectionDrawNothing = 2,
};

// At most this many selections per application before the pass draws nothing.
constexpr int32_t kPassSelectionMaxRetries = 10;

// The variant at `index` with its device program created on first use; null
// when the index is outside the program's variants.
ShaderSubProgram* GetSubProgram(ShaderProgram& program, int32_t index, const Shader* owner);

// One stage's variant for `keywords` (whose HashKeywordState is `keywordHash`),
// or null with `failed` set when the device cannot run the best one;
// `unusableVariant` then holds that variant's keywords.
ShaderSubProgram* SelectStageVariant(ShaderProgram& program, const Shader* owner, const LocalKeywordState& keywords,
                                     uint32_t keywordHash, bool& failed, LocalKeywordState* unusableVariant);

// The keywords `pass` selects its variants with: `keywords` (of `shader`'s
// space), translated into the space of the shader the pass was taken from when
// it sits at (subShaderIndex, passIndex) of `shader` with a keyword remap table,
// then limited to the pass's keyword mask; `translated` holds them when they
// differ from `keywords`. A pass of the error or loading shader drawn for
// another shader selects with none of that shader's space.
const LocalKeywordState& KeywordsForPass(const ShaderPass& pass, const Shader* shader, int32_t subShaderIndex, int32_t passIndex,
                                         const LocalKeywordState& keywords, LocalKeywordState& translated);

// Fills `selection` from the pass's own stage programs. Unsupported variants
// are recorded, and removed unless graphics jobs may be using them; a pass that
// cannot be drawn queues `shader` for a reset.
PassSelectionResult SelectPassPrograms(ShaderPassState& state, Shader* shader, const LocalKeywordState& keywords,
                                       PassProgramSelection& selection);
