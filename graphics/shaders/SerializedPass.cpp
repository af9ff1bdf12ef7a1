/*
 * Transfers a shader pass field by field, with one template for reading and writing that visits
 * the fields in a fixed order. The name table goes through a temporary array of pairs, filled
 * before writing and unpacked after reading. Older passes are recognised by a missing field and
 * get their bind channels converted during the read.
 */
#include "graphics/shaders/SerializedPass.h"

#include <type_traits>

#include "files/serialization/Hash128Serialization.h"
#include "files/serialization/Transfer.h"
#include "graphics/shaders/StoredPair.h"

namespace
{
using StoredNameIndex = StoredPair<core::string, int32_t>;

template<class TransferFunction>
void TransferNameIndices(TransferFunction& transfer, NameIndexMap& names)
{
    dynamic_array<StoredNameIndex> stored(MemLabelId::TempAlloc);
    if (!transfer.IsReading())
    {
        for (const NameIndexMap::Entry& entry : names.Entries())
            stored.push_back({entry.first, entry.second});
    }
    transfer.TransferWithTypeString(stored, "m_NameIndices", "map");
    if (!transfer.IsReading())
        return;
    // With this reader an absent field leaves the table as it was; other readers replace it
    // without such a check.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (!transfer.DidReadLastProperty())
            return;
    }
    names.Clear();
    for (const StoredNameIndex& entry : stored)
        names.Insert(entry.first, entry.second);
}
} // namespace

template<class TransferFunction>
void SerializedPass::Transfer(TransferFunction& transfer)
{
    // Slot 0 has no stored name, so the loop over the programs starts at 1 and leaves it out.
    static const char* const kProgramNames[kProgramSlotCount] = {nullptr,      "progVertex", "progFragment",  "progGeometry",
                                                                 "progHull",   "progDomain", "progRayTracing"};
    TRANSFER(m_EditorDataHash);
    TRANSFER(m_Platforms);
    TransferNameIndices(transfer, m_NameIndices);
    TRANSFER(m_Type);
    TRANSFER(m_State);
    TRANSFER(m_ProgramMask);
    for (int slot = 1; slot < kProgramSlotCount; ++slot)
        transfer.Transfer(m_Programs[slot], kProgramNames[slot]);
    TRANSFER(m_HasInstancingVariant);
    transfer.Transfer(m_HasProceduralInstancingVariant, "m_HasProceduralInstancingVariant", kAlignBytesFlag);
    // Has to stay right after the transfer of m_HasProceduralInstancingVariant, since the answer
    // concerns the property read last, and after the programs, which must be loaded before they
    // can be converted.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // Passes stored before procedural instancing number bind channels the older way.
        if (!transfer.DidReadLastProperty())
        {
            for (SerializedProgram& program : m_Programs)
                for (SerializedSubProgram& subProgram : program.m_SubPrograms)
                    ConvertLegacyBindChannels(subProgram);
        }
    }
    TRANSFER(m_UseName);
    TRANSFER(m_Name);
    TRANSFER(m_TextureName);
    TRANSFER(m_Tags);
    TRANSFER(m_SerializedKeywordStateMask);
}

INSTANTIATE_TEMPLATE_TRANSFER(SerializedPass)
