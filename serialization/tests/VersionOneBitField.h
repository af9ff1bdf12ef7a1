#pragma once

#include <cstdint>

// A layer mask as version-1 data stored it, for tests of the read that
// converts it.
struct VersionOneBitField
{
    uint32_t bits;
    static const char* GetTypeString() { return "BitField"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(bits, "m_Bits");
    }
};
