#include "bindings/textures/Texture2DScripting.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bindings/frame/ScriptingArrays.h"
#include "bindings/textures/TextureOpResult.h"
#include "core/log/Log.h"
#include "core/math/ColorRGBA.h"
#include "core/math/SaturatedInt32.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/TextureLog.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"

namespace
{
constexpr const char* kSetPixels = "Texture2D.SetPixels";
constexpr const char* kSetPixels32 = "Texture2D.SetPixels32";
constexpr const char* kSetPixelData = "Texture2D.SetPixelData";

// Reports "not readable" for the readable flag alone: a texture without a store but
// marked readable reaches the operation, which says what it lacks.
bool ReportIfNotReadable(Texture2D& texture, const char* operation, ScriptingExceptionPtr& exception)
{
    if (texture.IsReadable())
        return false;
    ReportTextureOpResult(kPixelResultNotReadable, texture, operation, exception);
    return true;
}

// The checks of the whole-level 32-bit operations: 1 when not readable, 6 for a bad mip.
bool ReportIfLevelUnreachable(Texture2D& texture, int32_t mip, const char* operation, ScriptingExceptionPtr& exception)
{
    if (ReportIfNotReadable(texture, operation, exception))
        return true;
    if (mip >= 0 && mip < texture.GetMipmapCount())
        return false;
    ReportTextureOpResult(kPixelResultInvalidMip, texture, operation, exception);
    return true;
}

// Whether the level of a mip the texture has holds the block, measured as the read measures it.
// A texture without an image store holds none: the read refuses it with its own code.
bool LevelHoldsBlock(const Texture2D& texture, int32_t x, int32_t y, int32_t width, int32_t height, int32_t mip)
{
    const SharedTextureData* image = texture.GetSharedTextureData();
    if (image == nullptr)
        return false;
    if (mip < 0 || mip >= texture.GetMipmapCount())
        return false;
    const int32_t shift = std::min(mip, 31);
    const int32_t levelWidth = std::max(1, image->GetWidth() >> shift), levelHeight = std::max(1, image->GetHeight() >> shift);
    return x >= 0 && y >= 0 && int64_t(x) + width <= levelWidth && int64_t(y) + height <= levelHeight;
}

// The colours of a managed Color32[]; an array of another element type holds none
// (its length counts other elements, read as colours it would be read past its end).
uint32_t Colors32Length(ScriptingArrayPtr colors)
{
    return ScriptingArrayLengthOfElements(colors, sizeof(ColorRGBA32));
}
// Element 0, null when the array holds no colours; callers pass Colors32Length on.
const ColorRGBA32* BorrowColors32(ScriptingArrayPtr colors)
{
    return Colors32Length(colors) != 0 ? static_cast<const ColorRGBA32*>(ScriptingArrayElementPtr(colors, sizeof(ColorRGBA32), 0)) : nullptr;
}
}

namespace Texture2DScripting
{
bool LoadRawTextureData(Texture2D& texture, const void* data, int64_t size) { return texture.LoadRawTextureData(data, size); }

bool LoadRawTextureDataArray(Texture2D& texture, const void* data, size_t length)
{
    return length <= static_cast<size_t>(INT64_MAX) && texture.LoadRawTextureData(data, static_cast<int64_t>(length));
}

void SetPixels(Texture2D& texture, int32_t x, int32_t y, int32_t width, int32_t height, const ColorRGBA* colors, size_t colorCount,
               int32_t mip, int32_t frame, ScriptingExceptionPtr& exception)
{
    const int32_t result = texture.SetPixels(x, y, width, height, static_cast<int64_t>(colorCount), colors, mip, frame);
    ReportTextureOpResult(result, texture, kSetPixels, exception);
}

ScriptingArrayPtr GetPixels(Texture2D& texture, int32_t x, int32_t y, int32_t width, int32_t height, int32_t mip,
                            ScriptingExceptionPtr& exception)
{
    if (ReportIfNotReadable(texture, "Texture2D.GetPixels", exception))
        return nullptr;
    // More colours than a managed array holds fit no level either: refused below as such.
    const int64_t count = int64_t(width) * height;
    // A negative size is the read's own refusal (invalid argument): nothing to read into.
    if (count != 0 && (width < 0 || height < 0))
    {
        ReportTextureOpResult(texture.GetPixels(x, y, width, height, mip, nullptr, 0), texture, "Texture2D.GetPixels", exception);
        return nullptr;
    }
    // The size is the script's: a block the level cannot hold (or a mip the texture
    // lacks) is refused before that many colours are allocated. The read's refusal
    // comes before it writes anything, so it needs no array.
    if (count != 0 && !LevelHoldsBlock(texture, x, y, width, height, mip))
    {
        ReportTextureOpResult(texture.GetPixels(x, y, width, height, mip, nullptr, 0), texture, "Texture2D.GetPixels", exception);
        return nullptr;
    }
    ScriptingArrayPtr array = ScriptingArrayNew(GetCoreScriptingClasses()->color, sizeof(ColorRGBA), static_cast<uint64_t>(count));
    // No array (the runtime could not make one that large): nothing to read into.
    if (array == nullptr)
        return nullptr;
    auto* out = count != 0 ? static_cast<ColorRGBA*>(ScriptingArrayElementPtr(array, sizeof(ColorRGBA), 0)) : nullptr;
    ReportTextureOpResult(texture.GetPixels(x, y, width, height, mip, out, 0), texture, "Texture2D.GetPixels", exception);
    return array;
}

ScriptingArrayPtr GetPixels32(Texture2D& texture, int32_t mip, ScriptingExceptionPtr& exception)
{
    constexpr const char* kOperation = "Texture2D.GetPixels32";
    if (ReportIfLevelUnreachable(texture, mip, kOperation, exception))
        return nullptr;
    // Exactly the level: a block-compressed level smaller than one block decodes to its own size.
    const int32_t width = std::max(1, texture.GetImageWidth() >> mip);
    const int32_t height = std::max(1, texture.GetImageHeight() >> mip);
    // Without an image (a native texture, or no store) the read refuses before it
    // writes: no array of the whole level for that.
    if (texture.GetSharedTextureData() == nullptr)
    {
        ReportTextureOpResult(texture.GetPixels32(0, 0, width, height, mip, nullptr, 0), texture, kOperation, exception);
        return nullptr;
    }
    const uint64_t count = uint64_t(width) * uint64_t(height);
    ScriptingArrayPtr array = ScriptingArrayNew(GetCoreScriptingClasses()->color32, sizeof(ColorRGBA32), count);
    if (array == nullptr)
        return nullptr;
    auto* out = static_cast<ColorRGBA32*>(ScriptingArrayElementPtr(array, sizeof(ColorRGBA32), 0));
    ReportTextureOpResult(texture.GetPixels32(0, 0, width, height, mip, out, 0), texture, kOperation, exception);
    return array;
}

void SetAllPixels32(Texture2D& texture, ScriptingArrayPtr colors, int32_t mip, ScriptingExceptionPtr& exception)
{
    if (ReportIfLevelUnreachable(texture, mip, kSetPixels32, exception))
        return;
    const int32_t result = texture.SetAllPixels32(mip, BorrowColors32(colors), Colors32Length(colors));
    ReportTextureOpResult(result, texture, kSetPixels32, exception);
}

void SetBlockOfPixels32(Texture2D& texture, int32_t x, int32_t y, int32_t width, int32_t height, ScriptingArrayPtr colors, int32_t mip,
                        ScriptingExceptionPtr& exception)
{
    if (ReportIfLevelUnreachable(texture, mip, kSetPixels32, exception))
        return;
    // Taken unsigned, a negative block size counts as more pixels than any array holds.
    const uint64_t count = static_cast<uint64_t>(int64_t(width) * height);
    if (count > uint64_t(INT32_MAX) || count > Colors32Length(colors))
    {
        ReportTextureOpResult(kPixelResultSourceTooSmall, texture, kSetPixels32, exception);
        return;
    }
    const int32_t result = texture.SetBlockOfPixels32(x, y, width, height, mip, BorrowColors32(colors));
    ReportTextureOpResult(result, texture, kSetPixels32, exception);
}

bool SetPixelData(Texture2D& texture, const void* data, int32_t mip, int32_t elementSize, int32_t dataArraySize, int32_t startIndex,
                  ScriptingExceptionPtr& exception)
{
    const int32_t result = texture.SetPixelData(data, mip, elementSize, dataArraySize, startIndex);
    return ReportTextureOpResult(result, texture, kSetPixelData, exception);
}

bool SetPixelDataArray(Texture2D& texture, ScriptingArrayPtr data, int32_t mip, int32_t elementSize, int32_t dataArraySize,
                       int32_t startIndex, ScriptingExceptionPtr& exception)
{
    // The counts come from managed code apart from the array: they may not claim more than it holds.
    const int32_t arrayElementSize = data != nullptr ? ScriptingArrayElementSize(ScriptingObjectGetClass(reinterpret_cast<ScriptingObjectPtr>(data))) : 0;
    if (elementSize > arrayElementSize && dataArraySize > 0)
    {
        exception = ScriptingCreateArgumentException("Texture2D.SetPixelData: element size %d is larger than the array's %d.",
                                                     elementSize, arrayElementSize);
        return false;
    }
    if (dataArraySize > 0 && !CheckManagedArrayLength(data, static_cast<uint64_t>(dataArraySize), "data", exception))
        return false;
    const void* first = data != nullptr ? ScriptingArrayElementPtr(data, arrayElementSize, 0) : nullptr;
    return SetPixelData(texture, first, mip, elementSize, dataArraySize, startIndex, exception);
}

ScriptingArrayPtr GetRawTextureData(Texture2D& texture)
{
    const SharedTextureData* image = texture.GetSharedTextureData();
    const uint8_t* bytes = image != nullptr ? image->GetData() : nullptr;
    if (bytes == nullptr && !texture.IsReadable())
    {
        LogTextureError(texture, kLogError, "Texture needs to be marked as Read/Write to be able to GetRawTextureData in player");
        return nullptr;
    }
    const uint64_t size = image != nullptr ? image->GetDataSize() : 0;
    ScriptingArrayPtr array = ScriptingArrayNew(GetMonoManagerCommonClasses().byte, 1, size);
    // No array (over 2 GiB of bytes, or no byte class): null, nothing copied.
    if (array != nullptr && bytes != nullptr && size != 0)
        std::memcpy(ScriptingArrayElementPtr(array, 1, 0), bytes, size);
    return array;
}

void ReadPixels(Texture2D& texture, const ScriptingRect& rect, int32_t destinationX, int32_t destinationY, bool recalculateMipmaps)
{
    GfxDevice* device = GetGfxDevice();
    const bool flip = device != nullptr && device->GetInvertProjectionMatrix();
    texture.ReadPixels(0, SaturatedInt32(rect.x), SaturatedInt32(rect.y), SaturatedInt32(rect.width), SaturatedInt32(rect.height),
                       destinationX, destinationY, flip, recalculateMipmaps);
}

bool Reinitialize(Texture2D& texture, int32_t width, int32_t height)
{
    const SharedTextureData* image = texture.GetSharedTextureData();
    const TextureFormat format = image != nullptr ? image->GetTextureFormat() : texture.GetTextureFormat();
    const GraphicsFormat graphicsFormat = GetGraphicsFormatFromTextureFormat(static_cast<uint32_t>(format), texture.GetStoredColorSpace() == 1);
    return texture.Reinitialize(width, height, graphicsFormat, texture.GetCreationFlags() & kTextureCreateMipChain);
}

bool ReinitializeWithFormat(Texture2D& texture, int32_t width, int32_t height, GraphicsFormat format, int32_t hasMipMap)
{
    return texture.Reinitialize(width, height, format, hasMipMap != 0 ? uint32_t(kTextureCreateMipChain) : 0u);
}

void UpdateExternalTexture(Texture2D& texture, void* nativeTexture)
{
    if (GfxDevice* device = GetGfxDevice())
        device->RegisterNativeTexture(texture.GetTextureID(), nativeTexture, 2);
    texture.ApplySamplerSettings();
}
}
