#pragma once
// Stored forms of the small records a mesh keeps: per-bone bounds
// ("MinMaxAABB"), the variable-count skin array, and the four-bone skin
// records and byte colours of older layouts.

#include "core/math/AABB.h"
#include "files/serialization/SerializeTraits.h"
#include "files/serialization/TransferFlags.h"
#include "graphics/meshes/BoneWeights.h"
#include "serialization/MathTypeTransfers.h"

template<>
struct SerializeTraits<MinMaxAABB>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "MinMaxAABB"; }
    template<class TransferFunction>
    static void Transfer(MinMaxAABB& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.m_Min, "m_Min", kTransferAsVector3Mask);
        transfer.Transfer(data.m_Max, "m_Max", kTransferAsVector3Mask);
    }
};

template<>
struct SerializeTraits<BoneWeights4>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "BoneWeights4"; }
    template<class TransferFunction>
    static void Transfer(BoneWeights4& data, TransferFunction& transfer)
    {
        static const char* const kWeights[4] = {"weight[0]", "weight[1]", "weight[2]", "weight[3]"};
        static const char* const kBones[4] = {"boneIndex[0]", "boneIndex[1]", "boneIndex[2]", "boneIndex[3]"};
        for (int32_t i = 0; i < 4; ++i)
            transfer.Transfer(data.weight[i], kWeights[i]);
        for (int32_t i = 0; i < 4; ++i)
            transfer.Transfer(data.boneIndex[i], kBones[i]);
    }
};

// The variable-count skin array under its own record name.
struct VariableBoneCountWeightsRecord
{
    dynamic_array<uint32_t>& m_Data;
    static const char* GetTypeString() { return "VariableBoneCountWeights"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Data, "m_Data");
        transfer.Align();
    }
};

// A colour of the old vertex arrays: four bytes taken as they are.
struct StoredColor32
{
    uint8_t rgba[4];
    static const char* GetTypeString() { return "ColorRGBA"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(rgba[0], "r");
        transfer.Transfer(rgba[1], "g");
        transfer.Transfer(rgba[2], "b");
        transfer.Transfer(rgba[3], "a");
    }
};
