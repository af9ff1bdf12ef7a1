#pragma once

// The binding natives behind the managed Texture2D: raw data (the video road
// copies each frame once, straight into the texture's CPU image), pixel blocks
// with their reported results, read-back, re-initialisation, external textures
// and atlas packing.

#include <cstddef>
#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "graphics/textures/GraphicsFormat.h"

class Texture2D;
struct ColorRGBA;
struct Rectf;
struct Vector2f;

// The managed Rect as it crosses by reference.
struct ScriptingRect
{
    float x, y, width, height;
};

namespace Texture2DScripting
{
// A negative size is too little data. The pointer form of the managed call.
bool LoadRawTextureData(Texture2D& texture, const void* data, int64_t size);
// The array form: the managed bytes viewed in place.
bool LoadRawTextureDataArray(Texture2D& texture, const void* data, size_t length);

// Block operations: a failure code goes into `exception` as an ArgumentException.
void SetPixels(Texture2D& texture, int32_t x, int32_t y, int32_t width, int32_t height, const ColorRGBA* colors, size_t colorCount,
               int32_t mip, int32_t frame, ScriptingExceptionPtr& exception);
// A new Color[]; null when not readable or when the block's size overflows 32 bits.
ScriptingArrayPtr GetPixels(Texture2D& texture, int32_t x, int32_t y, int32_t width, int32_t height, int32_t mip,
                            ScriptingExceptionPtr& exception);
// A new Color32[] of the whole level; null when not readable or for a bad mip.
ScriptingArrayPtr GetPixels32(Texture2D& texture, int32_t mip, ScriptingExceptionPtr& exception);
void SetAllPixels32(Texture2D& texture, ScriptingArrayPtr colors, int32_t mip, ScriptingExceptionPtr& exception);
void SetBlockOfPixels32(Texture2D& texture, int32_t x, int32_t y, int32_t width, int32_t height, ScriptingArrayPtr colors, int32_t mip,
                        ScriptingExceptionPtr& exception);
bool SetPixelData(Texture2D& texture, const void* data, int32_t mip, int32_t elementSize, int32_t dataArraySize, int32_t startIndex,
                  ScriptingExceptionPtr& exception);
// As SetPixelData from element 0 of the managed array, which must hold what the
// counts claim: a shorter array is an ArgumentException, never a read past its end.
bool SetPixelDataArray(Texture2D& texture, ScriptingArrayPtr data, int32_t mip, int32_t elementSize, int32_t dataArraySize,
                       int32_t startIndex, ScriptingExceptionPtr& exception);
// A copy of the whole CPU image; a zeroed array of its size for a readable texture
// without bytes; null (logged) otherwise.
ScriptingArrayPtr GetRawTextureData(Texture2D& texture);

// The rectangle of the active render target (truncated toward zero) into image 0.
void ReadPixels(Texture2D& texture, const ScriptingRect& rect, int32_t destinationX, int32_t destinationY, bool recalculateMipmaps);
bool Reinitialize(Texture2D& texture, int32_t width, int32_t height);
bool ReinitializeWithFormat(Texture2D& texture, int32_t width, int32_t height, GraphicsFormat format, int32_t hasMipMap);
// Re-registers the texture's id on another device texture, then its sampler state.
void UpdateExternalTexture(Texture2D& texture, void* nativeTexture);

// Each size's place (position, scaled size) in one `atlasSize` square, written
// to `results` in order; false, with nothing written, unless one atlas holds all.
bool GenerateAtlas(const Vector2f* sizes, size_t count, int32_t padding, int32_t atlasSize, Rectf* results);
// Packs the readable, non-empty textures into `atlas` (unreadable ones logged and
// left out); a new Rect[] with one rectangle per element, or null on failure.
ScriptingArrayPtr PackTextures(Texture2D& atlas, Texture2D* const* textures, size_t count, int32_t padding, int32_t maximumAtlasSize,
                               bool makeNoLongerReadable);
}
