#pragma once
// The worker side of mipmap streaming: from the renderers' bounds and the cameras,
// the level every streamed texture needs, the level its own settings allow, the
// level the memory budget allows, and the textures to load or drop first.

#include <cstdint>

#include "core/strings/DynamicArray.h"

struct StreamingTextureRecord;
struct TextureStreamingData;
struct TextureStreamingResults;

struct StreamingCamera
{
    int32_t orthographic = 0;
    float position[3] = {};
    float fieldOfView = 60.0f; // vertical, degrees
    float orthographicSize = 5.0f;
    int32_t pixelHeight = 0;
    float mipBias = 0.0f;
    float aspect = 1.0f;
};

struct TextureStreamingJobData
{
    explicit TextureStreamingJobData(MemLabelId label) : cameras(label) {}

    int32_t batchIndex = 0;
    dynamic_array<StreamingCamera> cameras;
    uint64_t budget = 0;
    uint64_t nonStreamingMemory = 0;
    int32_t maxLevelReduction = 0;
    int32_t qualityMipLimit = 0;
    bool discardUnusedMips = false;
    TextureStreamingData* data = nullptr;       // one reference, released by the job
    TextureStreamingResults* results = nullptr;
    uint64_t outCurrentMemory = 0;
    uint64_t outTargetMemory = 0;
    uint64_t outDesiredMemory = 0;
    uint64_t outTotalMemory = 0;
};

// Job entry point; `userData` is the manager's TextureStreamingJobData.
void TextureStreamingJob(void* userData);

// The level one camera asks of a texture seen at squared distance `squaredDistance`
// through a renderer whose metric times scale is `area`; `cameraFactor` from StreamingCameraFactor.
int32_t StreamingCameraLevel(float texelCount, float squaredDistance, float area, float cameraFactor, float mipBias,
                             int32_t maxLevelReduction);
float StreamingCameraFactor(const StreamingCamera& camera);
// The level a texture's own request, minimum and load-all flag leave of the cameras' level.
int32_t ResolveStreamingLevel(const StreamingTextureRecord& record, int32_t cameraLevel, int32_t maxLevelReduction,
                              int32_t qualityMipLimit);
// Budget passes over the importance order; both return the total they end with.
uint64_t ReduceStreamingToBudget(const TextureStreamingData& data, TextureStreamingResults& results, uint64_t total, uint64_t budget,
                                 int32_t maxLevelReduction);
uint64_t KeepLoadedStreamingMips(const TextureStreamingData& data, TextureStreamingResults& results, uint64_t total, uint64_t budget);
// Fills the results' request list; `current` is what is resident now.
void BuildStreamingRequestList(const TextureStreamingData& data, TextureStreamingResults& results, uint64_t budget, uint64_t current);
