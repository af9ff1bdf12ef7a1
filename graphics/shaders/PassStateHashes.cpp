/*
 * Gathers the inputs of cached pass state into temporary arrays and reduces each array to a 32-bit
 * key with one XXH32 call. Two functions work from a list of property names, one hashing the
 * resolved values and the other the names. HashPassVariant translates keywords and selects stage
 * variants first, then collects what those variants and the render state read from the sheet. The
 * order of appending is part of every key, and the pass address goes into HashPassVariant's, so
 * that result means nothing in another run of the process.
 */
#include "graphics/shaders/PassStateHashes.h"

#include <xxhash.h>

#include <cstring>

#include "graphics/shaders/GpuProgramValueStream.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/PassDeviceStates.h"
#include "graphics/shaders/PassProgramSelection.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/ShaderSubProgram.h"

namespace
{
constexpr uint32_t kPassStateHashSeed = 0x8F37154B;
// A seed of its own keeps a list of name indices from simply sharing the hash of a value list with
// the same words.
constexpr uint32_t kStateNamesHashSeed = 0x5A17C3E1;

// Copies raw object bytes, so T must be trivially copyable and free of padding, whose unset bytes
// would make equal inputs hash differently.
template <typename T>
void AppendBytes(dynamic_array<uint8_t>& buffer, const T* data, size_t count)
{
    const size_t start = buffer.size();
    buffer.resize_uninitialized(start + sizeof(T) * count);
    std::memcpy(buffer.data() + start, data, sizeof(T) * count);
}

// The stored 32 bits of a float or integer property of `sheet`; false when it has neither.
bool FindStoredWord(const ShaderPropertySheet& sheet, FastPropertyName name, uint32_t& word)
{
    int32_t offset = sheet.GetPropertyOffset(name, kShaderPropertyFloat);
    if (offset < 0)
        offset = sheet.GetPropertyOffset(name, kShaderPropertyInt);
    // The whole word must lie inside the value data: an offset of 8 needs at least 12 bytes.
    if (offset < 0 || static_cast<size_t>(offset) + sizeof(word) > sheet.GetValueDataSize())
        return false;
    std::memcpy(&word, sheet.GetValueData() + offset, sizeof(word));
    return true;
}
} // namespace

uint32_t HashStatePropertyValues(const dynamic_array<FastPropertyName>& names, const ShaderPropertySheet& sheet,
                                 const ShaderPropertySheet& globalSheet)
{
    if (names.empty())
        return 0;
    dynamic_array<uint32_t> words(MemLabelId::TempAlloc);
    words.reserve(names.size());
    for (FastPropertyName name : names)
    {
        // A missing property resolves to 0 and so hashes like one set to 0. The bit pattern is
        // hashed, not the number, so 0 and -0 give different keys.
        const float value = ResolvePassStateValue(PassStateValue::Property(name), sheet, globalSheet);
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        words.push_back(bits);
    }
    return XXH32(words.data(), words.size() * sizeof(uint32_t), kPassStateHashSeed);
}

uint32_t HashStatePropertyNames(const dynamic_array<FastPropertyName>& names)
{
    if (names.empty())
        return 0;
    dynamic_array<int32_t> indices(MemLabelId::TempAlloc);
    indices.reserve(names.size());
    for (FastPropertyName name : names)
        indices.push_back(name.index);
    return XXH32(indices.data(), indices.size() * sizeof(int32_t), kStateNamesHashSeed);
}

uint32_t HashPassVariant(ShaderPass& pass, const LocalKeywordState& keywords, const ShaderPropertySheet& sheet, const Shader* shader,
                         int32_t subShaderIndex, int32_t passIndex, uint32_t& secondHash)
{
    dynamic_array<uint8_t> first(MemLabelId::TempAlloc), second(MemLabelId::TempAlloc);
    const ShaderPass* identity = &pass;
    // Passes the address of the pointer variable, so the pass's address is hashed and not its
    // contents.
    AppendBytes(first, &identity, 1);
    // The caller's keywords go in before translation and masking, so two states that select the
    // same variants can still get different keys.
    AppendBytes(first, keywords.GetWords(), keywords.GetWordCount());
    // Variants are selected as the pass application selects them.
    LocalKeywordState translated(MemLabelId::TempAlloc);
    const LocalKeywordState& passKeywords = KeywordsForPass(pass, shader, subShaderIndex, passIndex, keywords, translated);
    const uint32_t keywordHash = HashKeywordState(passKeywords);
    for (int32_t stage = 0; stage < kShaderStageCount; ++stage)
    {
        ShaderProgram* program = pass.state.programs[stage];
        if (program == nullptr)
            continue;
        bool failed = false;
        // A failed stage gives null and adds nothing; unlike SelectPassPrograms, this neither
        // marks keywords unusable nor retries.
        const ShaderSubProgram* variant = SelectStageVariant(*program, shader, passKeywords, keywordHash, failed, nullptr);
        if (variant != nullptr && variant->GetLayout().params != nullptr)
            BuildValueStreamFromSheet(*variant->GetLayout().params, sheet, first, &second);
    }
    for (int32_t index : pass.state.stateProperties)
    {
        FastPropertyName name;
        name.index = index;
        uint32_t word = 0;
        // Reads this sheet alone: a property found only in the global sheet adds no bytes, unlike
        // in HashStatePropertyValues.
        if (FindStoredWord(sheet, name, word))
            AppendBytes(first, &word, 1);
    }
    // XXH32 of no bytes still mixes in the seed, so the 0 for no values has to be chosen
    // explicitly.
    secondHash = second.empty() ? 0 : XXH32(second.data(), second.size(), kPassStateHashSeed);
    return XXH32(first.data(), first.size(), kPassStateHashSeed);
}
