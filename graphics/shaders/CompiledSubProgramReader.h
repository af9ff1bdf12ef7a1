#pragma once
// Reads the entry a compiled variant has in a platform blob: its program type,
// keywords, code, vertex bindings and parameter layout, as a SerializedSubProgram.

#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/strings/String.h"

class LocalKeywordSpace;
struct SerializedSubProgram;

// The entry's program type; 0 when the entry is shorter than 8 bytes or too old.
uint32_t PeekCompiledProgramType(const uint8_t* begin, const uint8_t* end);

// A record allocated under `label` (free it with DestroyCompiledSubProgram), or
// null when the entry is too old, truncated or inconsistent. `codeOffset`
// receives the code's offset from `begin`. Keyword names the space lacks are ignored.
SerializedSubProgram* ReadCompiledSubProgram(const uint8_t* begin, const uint8_t* end, uint32_t& codeOffset,
                                             const LocalKeywordSpace& keywordSpace, MemLabelId label);
void DestroyCompiledSubProgram(SerializedSubProgram* record, MemLabelId label);

// One length-prefixed text padded to 4 bytes; the cursor moves past the padding.
bool ReadBlobString(const uint8_t*& cursor, const uint8_t* end, core::string& text);
