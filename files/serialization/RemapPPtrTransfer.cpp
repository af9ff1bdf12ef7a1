/*
 * Hands each reference to the functor with the meta flags in force, and keeps earlier flags on a
 * stack for PopMetaFlags.
 */
#include "files/serialization/RemapPPtrTransfer.h"

RemapPPtrTransfer::RemapPPtrTransfer(uint32_t flags, bool readPPtrs)
    : TransferBase(flags), m_PushedMetaFlags(MemLabelId::Serialization), m_ReadPPtrs(readPPtrs)
{
}

void RemapPPtrTransfer::TransferPPtr(int32_t& instanceID)
{
    if (m_Functor == nullptr)
        return;
    const int32_t mapped = m_Functor->GenerateInstanceID(instanceID, m_MetaFlags);
    // A pass that does not write back still calls the functor, which can collect the ids.
    if (m_ReadPPtrs)
    {
        instanceID = mapped;
        m_DidReadLastPPtrProperty = true;
    }
}

void RemapPPtrTransfer::PushMetaFlags(TransferMetaFlags flags)
{
    m_PushedMetaFlags.push_back(m_MetaFlags);
    // Flags add up: pushing 2 over 1 gives 3, and the pop returns to 1.
    m_MetaFlags |= flags;
}

void RemapPPtrTransfer::PopMetaFlags()
{
    if (m_PushedMetaFlags.empty())
        return;
    m_MetaFlags = m_PushedMetaFlags.back();
    m_PushedMetaFlags.pop_back();
}
