#pragma once

#include "files/serialization/RemapPPtrTransfer.h"

// A remap pass that maps every instance id to the next one; `writeBack`
// decides whether the references take the answer.
class AddOneRemapper : public GenerateIDFunctor
{
public:
    explicit AddOneRemapper(bool writeBack) : m_Transfer(0, writeBack) { m_Transfer.SetGenerateIDFunctor(this); }
    int32_t GenerateInstanceID(int32_t instanceID, TransferMetaFlags) override { return instanceID + 1; }
    RemapPPtrTransfer& Transfer() { return m_Transfer; }

private:
    RemapPPtrTransfer m_Transfer;
};
