#pragma once
// Skin records: the per-vertex shapes in which skin data is stored and handed out.

#include <cstdint>

// BoneWeights2 and BoneWeights4 are the skinning kernels' records.
#include "core/math/Skinning.h"

// One influence: the variable-count skin API's element.
struct BoneWeight1
{
    float weight;
    int32_t boneIndex;
};

// The four-bone form of variable-count skin in vertex channels.
struct BoneWeights4UInt16
{
    uint16_t weight[4];
    uint16_t boneIndex[4];
};
static_assert(sizeof(BoneWeights2) == 16 && sizeof(BoneWeights4) == 32 && sizeof(BoneWeights4UInt16) == 16);

// Skin classes: bones per vertex of the stored records.
enum BonesPerVertexClass : int32_t
{
    kNoSkin = 0,
    kOneBone = 1,
    kTwoBones = 2,
    kFourBones = 4,
    kVariableBones = 255,
};
