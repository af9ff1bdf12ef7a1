#pragma once
// DrawShadows at Submit: one prepared pass per run of splits of one light and
// filter, the casters' split masks, and each split's draw.

#include <cstdint>

struct JobBatch;
struct ShadowDrawingSettings;
struct ShadowPass;

// Null (logged) for missing culling results, a light that casts no shadows,
// or no casters; `needsWait` asks for the caster jobs before the next group.
ShadowPass* PrepareShadowPass(const ShadowDrawingSettings* splits, int32_t splitCount, JobBatch& batch, bool& needsWait);
void WaitForShadowCasterData(ShadowPass& pass);
// The batch renderer groups culled for the split; null when none is registered.
void* GetSplitCasterCulling(ShadowPass& pass, int32_t split);
void ScheduleShadowCasterJobs(ShadowPass& pass, JobBatch& batch);
void ExecuteShadowDraw(ShadowPass& pass, int32_t split, void* casterCulling);
// Waits for the pass's jobs and drops the context's reference.
void ReleaseShadowPass(ShadowPass* pass);

// Why a draw closes the batch of the draw before it: 0 continues it.
struct ShadowDrawStep
{
    const void* pass;
    int64_t key;
    bool crossFade;
    bool sameMaterial;
};
int32_t ShadowDrawChangeReason(const ShadowDrawStep* previous, const ShadowDrawStep& next);

// Fill the render context's shadow slots.
void InstallShadowDrawing();
