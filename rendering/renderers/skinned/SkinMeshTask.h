#pragma once
// One processor skinning task: the deformation of one mesh's vertices for one
// frame, blend shapes first, then bones. The task is one 64-byte aligned block
// (header, skin matrices, blend-shape weights) that holds a reference to the
// mesh's shared data, so it can run on a job thread after the renderer moved on.

#include <atomic>
#include <cstdint>

#include "core/jobs/JobFence.h"

class Matrix4x4f;
class SharedMeshData;
struct BlendShapeData;

struct SkinMeshTask
{
    // Replaces `output` when set before the task runs (mapped device memory).
    void* mappedOutput;
    const void* input;
    void* output;
    int32_t stride;
    // Influences in the shape of bonesPerVertex (1, 2, 4 or 255).
    const void* skin;
    int32_t bonesPerVertex;
    // Matrices in `pose`; 0 skins nothing.
    int32_t boneCount;
    int32_t vertexCount;
    bool hasNormals;
    bool hasTangents;
    Matrix4x4f* pose;
    float* blendShapeWeights;
    int32_t blendShapeCount;
    const BlendShapeData* blendShapes;
    float weightRange[2];
    // The job that writes the pose; waited for before the task runs.
    JobFence fence;
    bool releaseAfterRun;
    SharedMeshData* sharedMeshData;
    std::atomic<int32_t> referenceCount;

    // Pose matrix 0 starts as the identity.
    static SkinMeshTask* Create(int32_t boneCount, int32_t blendShapeCount);
    // Null-safe; the last release waits for the fence and frees the block.
    static void Release(SkinMeshTask* task);
    // Job entry point: deform, then release when the task owns itself.
    static void RunJob(void* task);
};

void DeformSkinnedMesh(SkinMeshTask& task);
// The scalar loops for every influence shape and channel set, vertex by vertex.
void SkinGeneric(const SkinMeshTask& task, const void* input);
