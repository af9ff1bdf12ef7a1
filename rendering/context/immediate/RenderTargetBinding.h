#pragma once

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "graphics/textures/ScriptingRenderBuffer.h"

class RenderTexture;

// The argument checks of Graphics.SetRenderTarget; false with an ArgumentException. Null arrays stand for missing ones.
bool ValidateRenderTargets(int32_t colorCount, const ScriptingRenderBuffer* colors, const ScriptingRenderBuffer* depth,
                           ScriptingExceptionPtr* exception);

// Graphics.SetRenderTarget with one or several colour buffers: the surfaces'
// pending load and store actions are taken (and reset on them). Only the first eight colours are used.
void SetRenderTargetSimple(const ScriptingRenderBuffer& color, const ScriptingRenderBuffer& depth, int32_t mipLevel, int32_t cubeFace,
                           int32_t depthSlice, ScriptingExceptionPtr* exception);
void SetRenderTargetMultipleSimple(const ScriptingRenderBuffer* colors, int32_t colorCount, const ScriptingRenderBuffer* depth,
                                   int32_t mipLevel, int32_t cubeFace, int32_t depthSlice, ScriptingExceptionPtr* exception);
// The same with the actions given, one load and one store action for each
// colour used: action arrays shorter than that are refused (ArgumentException).
void SetRenderTargetMultipleFullSetup(const ScriptingRenderBuffer* colors, int32_t colorCount, const ScriptingRenderBuffer* depth,
                                      int32_t mipLevel, int32_t cubeFace, int32_t depthSlice, const uint8_t* colorLoads,
                                      int32_t colorLoadCount, const uint8_t* colorStores, int32_t colorStoreCount, uint8_t depthLoad,
                                      uint8_t depthStore, ScriptingExceptionPtr* exception);
// The back buffer.
void SetNullRenderTarget();
// Refused (ArgumentException) for a texture without random write; null unbinds the index.
void SetRandomWriteTarget(int32_t index, RenderTexture* texture, ScriptingExceptionPtr* exception);
