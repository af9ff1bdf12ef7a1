#pragma once

#include <cstdint>

#include "files/serialization/TransferFlags.h"

// A value stored as one signed byte and held as an int: read sign-extended;
// writing keeps the sign-extended byte in memory too, as it was written.
template<class TransferFunction>
void TransferSignedByte(TransferFunction& transfer, int32_t& value, const char* name, TransferMetaFlags flags = kNoTransferFlags)
{
    int8_t stored = static_cast<int8_t>(value);
    transfer.Transfer(stored, name, flags);
    if (transfer.IsReading() || transfer.IsWriting())
        value = stored;
}
