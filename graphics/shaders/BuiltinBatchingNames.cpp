/*
 * Turns constant text tables into property names during static initialisation and then answers
 * name and layout queries for the batching paths. Buffer and texture queries compare a name with
 * s_Names, while property queries walk the blocks of BuiltinPerDrawBlockTable, whose pointers lead
 * into s_PerDraw. A walk over a block ends at the entry with a row count of 0, so that terminator
 * has to stay in place. Sizes and offsets both add up RowBytes, which keeps the two consistent for
 * either precision.
 */
#include "graphics/shaders/BuiltinBatchingNames.h"

namespace
{
// Holds plain text rather than property names so that the table below can be a compile-time
// constant.
struct PerDrawEntryText
{
    // Null in the unused tail of a block with fewer than seven entries; the copy loop stops there.
    const char* text;
    int32_t rows;
    bool half;
};

// Set by the longest block, the seven spherical-harmonics entries. A longer block does not compile
// until this is raised.
constexpr int32_t kMaxBlockEntries = 7;
// Every name occurs in exactly one block.
constexpr PerDrawEntryText kBlockTexts[kPerDrawBlockCount][kMaxBlockEntries] = {
    {{"zeroza_ObjectToWorld", 4, false}, {"zeroza_WorldToObject", 4, false}, {"zeroza_LODFade", 1, false}, {"zeroza_WorldTransformParams", 1, true}},
    {{"zeroza_RenderingLayer", 1, false}},
    {{"zeroza_LightmapST", 1, false}, {"zeroza_DynamicLightmapST", 1, false}},
    {{"zeroza_SHAr", 1, true},
     {"zeroza_SHAg", 1, true},
     {"zeroza_SHAb", 1, true},
     {"zeroza_SHBr", 1, true},
     {"zeroza_SHBg", 1, true},
     {"zeroza_SHBb", 1, true},
     {"zeroza_SHC", 1, true}},
    {{"zeroza_ProbeVolumeParams", 1, false}, {"zeroza_ProbeVolumeWorldToObject", 4, false}, {"zeroza_ProbeVolumeSizeInv", 1, false},
     {"zeroza_ProbeVolumeMin", 1, false}},
    {{"zeroza_ProbesOcclusion", 1, false}},
    {{"zeroza_MatrixPreviousM", 4, false}, {"zeroza_MatrixPreviousMI", 4, false}, {"zeroza_MotionVectorsParams", 1, false}},
    {{"zeroza_SpecCube0_HDR", 1, true}},
    {{"zeroza_SpecCube1_HDR", 1, true}},
    {{"zeroza_LightData", 1, true}, {"zeroza_LightIndices0", 2, true}},
    {{"zeroza_SpecCube0_BoxMax", 1, false}, {"zeroza_SpecCube0_BoxMin", 1, false}, {"zeroza_SpecCube0_ProbePosition", 1, false}},
    {{"zeroza_SpecCube1_BoxMax", 1, false}, {"zeroza_SpecCube1_BoxMin", 1, false}, {"zeroza_SpecCube1_ProbePosition", 1, false}},
};

// Room for the longest block and its terminator.
struct PerDrawEntries
{
    // BuiltinPerDrawBlockTable keeps pointers into this array, so the entries must stay in this
    // object.
    BuiltinPerDrawProperty entries[kPerDrawBlockCount][kMaxBlockEntries + 1];

    PerDrawEntries()
    {
        for (int32_t b = 0; b < kPerDrawBlockCount; ++b)
        {
            // Declared outside the loop because its final value is where the terminator goes.
            // Block 1 has one entry, so e ends at 1; block 3 fills all seven, so e ends at 7, the
            // extra slot.
            int32_t e = 0;
            for (; e < kMaxBlockEntries && kBlockTexts[b][e].text != nullptr; ++e)
            {
                entries[b][e].name.Init(kBlockTexts[b][e].text);
                entries[b][e].rowCount = kBlockTexts[b][e].rows;
                entries[b][e].halfCapable = kBlockTexts[b][e].half;
            }
            // A default property has a row count of 0, which is what the lookup and size loops
            // stop on.
            entries[b][e] = BuiltinPerDrawProperty{};
        }
    }
};
// Registered before the buffer and texture names, so its names are queued first.
PerDrawEntries s_PerDraw;

// Adds only a constructor to the public struct, so callers see the plain base through
// GetBuiltinBatchingNames.
struct NamedBatchingNames : BuiltinBatchingNames
{
    NamedBatchingNames()
    {
        perDraw.Init("ZerozaPerDraw");
        instancingPerDraw0.Init("ZerozaInstancing_PerDraw0");
        perMaterial.Init("ZerozaPerMaterial");
        instancingDotsVisibility.Init("ZerozaInstancingDOTS_InstanceVisibility");
        dotsInstancingVisibility.Init("ZerozaDOTSInstancing_InstanceVisibility");
        dotsBuiltinMetadata.Init("ZerozaDOTSInstancing_BuiltinPropertyMetadata");
        dotsMaterialMetadata.Init("ZerozaDOTSInstancing_MaterialPropertyMetadata");
        dotsUserMetadata.Init("ZerozaDOTSInstancing_UserPropertyMetadata");
        instanceData.Init("ZerozaInstanceData");
        // The position in this list is the slot number GetPerDrawTextureSlot returns:
        // "zeroza_Lightmap" is slot 2. Reordering the list renumbers the slots.
        const char* const textures[kPerDrawTextureCount] = {"zeroza_DynamicLightmap", "zeroza_DynamicDirectionality", "zeroza_Lightmap",
                                                            "zeroza_LightmapInd",     "zeroza_ProbeVolumeSH",         "zeroza_SpecCube0",
                                                            "zeroza_SpecCube1",       "zeroza_ShadowMask"};
        for (int32_t i = 0; i < kPerDrawTextureCount; ++i)
            perDrawTextures[i].Init(textures[i]);
        passValue.Init("_PassValue");
        objectId.Init("_ObjectId");
    }
};
NamedBatchingNames s_Names;

// A row takes 16 bytes, or 8 when half precision is asked for and the entry allows it.
// "zeroza_LightIndices0" with two rows takes 32 or 16 bytes; "zeroza_LODFade" takes 16 either way.
int32_t RowBytes(const BuiltinPerDrawProperty& entry, bool half)
{
    return entry.rowCount * (half && entry.halfCapable ? 8 : 16);
}
} // namespace

// Each blockIndex equals the position in the table. The size and offset functions index the table
// with the block number that FindBuiltinPerDrawProperty hands out, so the two must stay equal.
const BuiltinPerDrawBlock BuiltinPerDrawBlockTable[kPerDrawBlockCount] = {
    {0, s_PerDraw.entries[0]}, {1, s_PerDraw.entries[1]}, {2, s_PerDraw.entries[2]},   {3, s_PerDraw.entries[3]},
    {4, s_PerDraw.entries[4]}, {5, s_PerDraw.entries[5]}, {6, s_PerDraw.entries[6]},   {7, s_PerDraw.entries[7]},
    {8, s_PerDraw.entries[8]}, {9, s_PerDraw.entries[9]}, {10, s_PerDraw.entries[10]}, {11, s_PerDraw.entries[11]},
};

const BuiltinBatchingNames& GetBuiltinBatchingNames() { return s_Names; }

// An invalid name is sorted out before any comparison. Names that match no class, instanceData
// among them, end up as kBatchingBufferOther.
int32_t GetConstantBufferBatchingClass(FastPropertyName name)
{
    const BuiltinBatchingNames& n = s_Names;
    if (!name.IsValid())
        return kBatchingBufferOther;
    if (name == n.perDraw)
        return kBatchingBufferPerDraw;
    // Three different buffer names share the instancing class and therefore one bind point.
    if (name == n.instancingPerDraw0 || name == n.instancingDotsVisibility || name == n.dotsInstancingVisibility)
        return kBatchingBufferInstancing;
    if (name == n.perMaterial)
        return kBatchingBufferPerMaterial;
    if (name == n.dotsBuiltinMetadata)
        return kBatchingBufferDotsMetadata0;
    if (name == n.dotsMaterialMetadata)
        return kBatchingBufferDotsMetadata1;
    if (name == n.dotsUserMetadata)
        return kBatchingBufferDotsMetadata2;
    return kBatchingBufferOther;
}

int32_t GetPerDrawTextureSlot(FastPropertyName name)
{
    // The validity test is part of the loop condition, so an invalid name makes no pass and gets
    // -1.
    for (int32_t i = 0; name.IsValid() && i < kPerDrawTextureCount; ++i)
        if (s_Names.perDrawTextures[i] == name)
            return i;
    return -1;
}

// The outputs are written only on a match; after false they still hold what the caller put there.
bool FindBuiltinPerDrawProperty(FastPropertyName name, int32_t& block, int32_t& entry)
{
    if (!name.IsValid())
        return false;
    for (const BuiltinPerDrawBlock& candidate : BuiltinPerDrawBlockTable)
    {
        for (int32_t e = 0; candidate.properties[e].rowCount != 0; ++e)
        {
            if (candidate.properties[e].name == name)
            {
                block = candidate.blockIndex;
                entry = e;
                return true;
            }
        }
    }
    return false;
}

bool IsBuiltinPerDrawProperty(FastPropertyName name)
{
    int32_t block = 0, entry = 0;
    return FindBuiltinPerDrawProperty(name, block, entry);
}

// The block must be 0 to 11. Block 0 has 4 + 4 + 1 + 1 rows, which is 160 bytes, or 152 with half
// since only its last row shrinks.
int32_t GetPerDrawBlockSize(int32_t block, bool half)
{
    int32_t size = 0;
    for (const BuiltinPerDrawProperty* e = BuiltinPerDrawBlockTable[block].properties; e->rowCount != 0; ++e)
        size += RowBytes(*e, half);
    return size;
}

// The loop trusts the entry number and does not look for the terminator, so it may be at most the
// block's entry count; that value gives the block's full size. Entry 3 of block 0 starts at 64 +
// 64 + 16 = 144.
int32_t GetPerDrawEntryOffset(int32_t block, int32_t entry, bool half)
{
    int32_t offset = 0;
    const BuiltinPerDrawProperty* entries = BuiltinPerDrawBlockTable[block].properties;
    for (int32_t e = 0; e < entry; ++e)
        offset += RowBytes(entries[e], half);
    return offset;
}
