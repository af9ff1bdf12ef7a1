#pragma once
// A material as data files store it, written from the documented field table;
// shared by the transfer tests and the fuzz target's seed writer.

#include "graphics/shaders/AlignedVector.h"
#include "graphics/shaders/SavedMaterialProperties.h"
#include "graphics/shaders/StoredPair.h"
#include "objects/types/ObjectTransfer.h"
#include "scripting/playerloop/BuildTextureStackReference.h"

// A material as older and current data store it; version 7 has no keyword lists.
struct StoredMaterial
{
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(name, "m_Name", kHideInEditorMask);
        TransferReference(transfer, shader, "m_Shader", "PPtr<Shader>");
        if (version >= 8)
        {
            transfer.Transfer(validKeywords, "m_ValidKeywords");
            transfer.Transfer(invalidKeywords, "m_InvalidKeywords");
        }
        transfer.Transfer(lightmapFlags, "m_LightmapFlags");
        transfer.Transfer(instancing, "m_EnableInstancingVariants");
        transfer.Transfer(doubleSidedGI, "m_DoubleSidedGI", kAlignBytesFlag);
        transfer.Transfer(queue, "m_CustomRenderQueue");
        transfer.TransferWithTypeString(tags, "stringTagMap", "map");
        transfer.Transfer(disabledPasses, "disabledShaderPasses");
        transfer.Transfer(saved, "m_SavedProperties");
        transfer.Transfer(stacks, "m_BuildTextureStacks");
    }

    int version = 8;
    core::string name = "stored";
    int32_t shader = 0;
    AlignedVector<core::string> validKeywords, invalidKeywords;
    uint32_t lightmapFlags = 4;
    bool instancing = false;
    bool doubleSidedGI = false;
    int32_t queue = -1;
    dynamic_array<StoredPair<core::string, core::string>> tags;
    AlignedVector<core::string> disabledPasses;
    ZerozaPropertySheet saved;
    AlignedVector<BuildTextureStackReference> stacks;
};
