#pragma once
// The fields every stored texture begins with, for the test structs that write
// a texture as the data files hold it.

#include "core/strings/String.h"
#include "files/serialization/TransferFlags.h"

struct StoredTextureFields
{
    template<class TransferFunction>
    void TransferTextureFields(TransferFunction& transfer)
    {
        transfer.Transfer(name, "m_Name", kHideInEditorMask);
        transfer.Transfer(forcedFallbackFormat, "m_ForcedFallbackFormat");
        transfer.Transfer(downscaleFallback, "m_DownscaleFallback");
        transfer.Transfer(alphaChannelOptional, "m_IsAlphaChannelOptional", kAlignBytesFlag);
    }

    core::string name = "stored";
    int32_t forcedFallbackFormat = 4;
    bool downscaleFallback = false;
    bool alphaChannelOptional = false;
};
