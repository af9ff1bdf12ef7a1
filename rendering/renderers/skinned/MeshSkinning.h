#pragma once
// The frame's processor skinning of skinned renderers: each renderer's task
// (blend shapes, then bones) runs as a job into the renderer's host vertices;
// the render node uploads them into its vertex buffer once the job is done.

#include <cstddef>

struct JobFence;
class SkinnedMeshRenderer;
struct SkinMeshTask;

// The task of one renderer, or null (logged where the mesh is at fault) when
// it cannot be skinned this time. With host output the task writes the
// renderer's host vertices.
SkinMeshTask* PrepareSkin(SkinnedMeshRenderer& renderer, bool hostOutput);
// Schedules the renderers' tasks; a renderer without a task keeps its last vertices.
void SkinRenderers(SkinnedMeshRenderer* const* renderers, size_t count);
// Skins one renderer now (its render comes before the frame's batch); false when it cannot.
bool SkinImmediate(SkinnedMeshRenderer& renderer);
void CompleteMeshSkinning(JobFence& fence);

// The player-loop step "UpdateAllSkinnedMeshes".
void UpdateAllSkinnedMeshes();
void InstallMeshSkinningStep();
void UninstallMeshSkinningStep();
