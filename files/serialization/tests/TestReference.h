#pragma once
// The reference field of the sample types of tests and fuzz targets: an
// instance ID transferred as a PPtr.

#include <cstdint>

struct TestReference
{
    int32_t instanceID = 0;
    static const char* GetTypeString() { return "PPtr<Object>"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.TransferPPtr(instanceID); }
};
