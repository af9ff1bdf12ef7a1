#pragma once
// Skin records: the per-vertex shapes in which skin data is stored and handed out.

#include <cstdint>

// One influence: the variable-count skin API's element.
struct BoneWeight1
{
    float weight;
    int32_t boneIndex;
};

struct BoneWeights2
{
    float weight[2];
    int32_t boneIndex[2];
};

struct BoneWeights4
{
    float weight[4];
    int32_t boneIndex[4];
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
