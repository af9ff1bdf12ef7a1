#pragma once

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/DynamicArray.h"

class Camera;
class Material;
class Object;
class ScriptableRenderContext;

// Between the native camera loop and the managed render-pipeline manager.

// A pipeline asset is set, resolves (loading it when needed) and has its
// managed object, and the managed runtime exists.
bool HasActiveRenderPipeline();
// The managed object of the active pipeline asset, or null.
ScriptingObjectPtr GetActiveRenderPipelineAsset();
// Tells the managed manager which asset is active (null when none).
void InvokeHandleRenderPipelineChange();
// Runs the managed render loop over `cameras` with `context`; a nested call
// says once that recursive rendering is unsupported and still renders.
void InvokeRenderPipelineDoRenderLoop(ScriptableRenderContext& context, const dynamic_array<Camera*>& cameras,
                                      void (*callback)(void*), void* callbackUserData, ScriptingObjectPtr renderRequest);
bool IsInsideRenderPipelineLoop();

// The active asset's default material of `kind` (0 to 8), null otherwise.
enum RenderPipelineDefaultMaterialKind : int32_t
{
    kRenderPipelineDefaultMaterial = 0,
    kRenderPipelineDefaultParticleMaterial,
    kRenderPipelineDefaultLineMaterial,
    kRenderPipelineDefaultTerrainMaterial,
    kRenderPipelineDefaultUIMaterial,
    kRenderPipelineDefaultUIOverdrawMaterial,
    kRenderPipelineDefaultUIETC1SupportedMaterial,
    kRenderPipelineDefault2DMaterial,
    kRenderPipelineDefault2DMaskMaterial,
    kRenderPipelineDefaultMaterialKindCount,
};
// The active pipeline asset's default material of that kind, asked of the managed asset; null without one.
// Materials reach it through `GetRenderPipelineDefaultMaterial`, whose slot this fills.
Material* GetManagedPipelineDefaultMaterial(int32_t kind);

// Empties every camera's queued intermediate renderers, once per rendered frame.
void ResetInstanceRenderDataForFrame();

// The cameras the managed list receives; false (saying so once) for a null list.
// With no render loop running the list is empty.
bool GetCamerasForManagedList(const ScriptableRenderContext& context, ScriptingObjectPtr list, dynamic_array<Object*>& cameras);
