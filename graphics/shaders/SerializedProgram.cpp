/*
 * Reads and writes the compiled variants of a stage program, accepting older layouts beside the
 * current version 5. SerializedSubProgram::Transfer picks the layout from the stored version and
 * notes in the variant where its global keywords end, which the later keyword restore depends on.
 * ConvertLegacyBindChannels is a separate step that renumbers vertex bindings in place; the
 * Transfer methods here do not run it.
 */
#include "graphics/shaders/SerializedProgram.h"

#include <type_traits>

#include "core/log/Log.h"
#include "files/serialization/Transfer.h"
#include "graphics/shaders/SignedByteTransfer.h"

template<class TransferFunction>
void ShaderBindChannel::Transfer(TransferFunction& transfer)
{
    TransferSignedByte(transfer, source, "source");
    TransferSignedByte(transfer, target, "target");
}

template<class TransferFunction>
void ParserBindChannels::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Channels, "m_Channels", kAlignBytesFlag);
    TRANSFER(m_SourceMap);
}

namespace
{
// Versions 3 and 4 stored global and local keywords apart, globals first.
void ReadSplitKeywords(SafeBinaryRead& transfer, SerializedSubProgram& subProgram)
{
    AlignedVector<uint16_t> local;
    transfer.Transfer(subProgram.m_KeywordIndices, "m_GlobalKeywordIndices");
    // The count is 16 bits and its top value means 'all global': a longer list would be misread.
    if (subProgram.m_KeywordIndices.size() >= SerializedSubProgram::kAllKeywordsGlobal)
    {
        LogFormat(kLogError, "A shader variant stores %zu global keywords, more than a variant can hold; the data is refused.",
                  subProgram.m_KeywordIndices.size());
        // The local list is then left unread and the count keeps the kAllKeywordsGlobal that
        // Transfer gave it.
        transfer.GetCachedReader().SetError();
        return;
    }
    // Taken before the local indices are appended: 3 global and 2 local ones give a count of 3 and
    // a list of 5, with positions 3 and 4 local.
    subProgram.m_GlobalKeywordCount = static_cast<uint16_t>(subProgram.m_KeywordIndices.size());
    transfer.Transfer(local, "m_LocalKeywordIndices");
    for (uint16_t index : local)
        subProgram.m_KeywordIndices.push_back(index);
}

// Source 7 becomes 2, so 2 to 6 move up to 3 to 7; 0, 1 and -1 stay.
int32_t ConvertLegacySource(int32_t source)
{
    if (source == 7)
        return 2;
    return source >= 2 ? source + 1 : source;
}

// Target 2 becomes 1 and 1 becomes 3, so 3 and up shift by one; 0 and -1 stay.
int32_t ConvertLegacyTarget(int32_t target)
{
    if (target == 1)
        return 3;
    if (target == 2)
        return 1;
    return target >= 3 ? target + 1 : target;
}
} // namespace

// Run once per variant: a second run would take source 2 past 3 to 4.
void ConvertLegacyBindChannels(SerializedSubProgram& subProgram)
{
    ParserBindChannels& channels = subProgram.m_Channels;
    const uint32_t map = static_cast<uint32_t>(channels.m_SourceMap);
    // The same renumbering as ConvertLegacySource, done on bits, so the two must change together.
    // Bits 0 and 1 stay, bit 7 drops to 2 and the rest move up: 0x85 (bits 0, 2, 7) becomes 0x0D
    // (bits 0, 2, 3).
    channels.m_SourceMap = static_cast<int32_t>((map & 3u) | ((map << 1) & ~0x107u) | ((map >> 5) & 4u));
    for (ShaderBindChannel& channel : channels.m_Channels)
    {
        channel.source = ConvertLegacySource(channel.source);
        channel.target = ConvertLegacyTarget(channel.target);
    }
    subProgram.m_UsesLegacyBindChannels = true;
}

template<class TransferFunction>
void SerializedSubProgram::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(5);
    if (transfer.IsReading())
    {
        // Set only by the older layouts: a record read again starts without them.
        m_UsesLegacyBindChannels = false;
        m_GlobalKeywordCount = kAllKeywordsGlobal;
    }
    TRANSFER(m_BlobIndex);
    TRANSFER(m_Channels);
    bool splitKeywords = false;
    bool inlineParameters = false;
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // Version 3 has both split keywords and inline parameters, version 4 only the split;
        // versions up to 2 have one keyword list and inline parameters.
        splitKeywords = transfer.IsVersionAtMost(4) && !transfer.IsVersionAtMost(2);
        inlineParameters = transfer.IsVersionAtMost(3);
        if (splitKeywords)
            ReadSplitKeywords(transfer, *this);
    }
    if (!splitKeywords)
        TRANSFER(m_KeywordIndices);
    TransferSignedByte(transfer, m_ShaderHardwareTier, "m_ShaderHardwareTier");
    TransferSignedByte(transfer, m_GpuProgramType, "m_GpuProgramType", kAlignBytesFlag);
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // Before version 4 the parameter lists sat directly in the variant.
        if (inlineParameters)
            m_Parameters.Transfer(transfer);
    }
    if (!inlineParameters)
        TRANSFER(m_Parameters);
    if (transfer.IsWriting())
    {
        // Bit 8 is a run-time mark that is never stored.
        int64_t stored = m_ShaderRequirements & ~int64_t{0x100};
        // A copy is masked so that the variant in memory keeps its mark: 0x105 is stored as 0x5.
        transfer.Transfer(stored, "m_ShaderRequirements");
    }
    else
        TRANSFER(m_ShaderRequirements);
}

template<class TransferFunction>
void SerializedProgram::Transfer(TransferFunction& transfer)
{
    TRANSFER(m_SubPrograms);
    TRANSFER(m_CommonParameters);
}

INSTANTIATE_TEMPLATE_TRANSFER(ShaderBindChannel)
INSTANTIATE_TEMPLATE_TRANSFER(ParserBindChannels)
INSTANTIATE_TEMPLATE_TRANSFER(SerializedSubProgram)
INSTANTIATE_TEMPLATE_TRANSFER(SerializedProgram)
