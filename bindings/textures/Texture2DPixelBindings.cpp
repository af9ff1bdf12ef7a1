// The internal calls of the managed Texture2D class that read and write its
// pixels: single pixels (errors logged), blocks (errors raised), raw pixel data,
// read-back from the active target, re-initialisation and the builtin textures.
#include "bindings/frame/ScriptingArrays.h"
#include "bindings/frame/WrapperFrame.h"
#include "bindings/textures/Texture2DScripting.h"
#include "core/math/ColorRGBA.h"
#include "graphics/textures/BuiltinTextures.h"
#include "graphics/textures/Texture2D.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/InternalCallRegistration.h"

namespace
{
using Self = ScriptingObjectPtr;

// Passes pixel reads and writes from script to a Texture2D. Single pixels go straight to the
// texture, and colours travel by pointer. Block, raw data and re-initialisation calls go through
// Texture2DScripting, which checks the arguments against the texture or the managed array and
// fills in the wrapper's exception where one is passed on. The builtin getters take no receiver
// and wrap a texture that the graphics code owns.
void Texture2D_SetPixelImpl_Injected(Self self, int32_t image, int32_t mip, int32_t x, int32_t y, const ColorRGBA* color)
{
    // The exception parameter is left unnamed because nothing here raises one: image, mip and
    // coordinates reach SetPixel as they came.
    RunWithReceiver<Texture2D>(self, [&](Texture2D& texture, ScriptingExceptionPtr&) { texture.SetPixel(image, mip, x, y, *color); });
}

void Texture2D_GetPixelImpl_Injected(Self self, int32_t image, int32_t mip, int32_t x, int32_t y, ColorRGBA* result)
{
    // The colour is written only inside the lambda, so the caller's value stays as it was whenever
    // the lambda does not run.
    RunWithReceiver<Texture2D>(self, [&](Texture2D& texture, ScriptingExceptionPtr&) { *result = texture.GetPixel(image, mip, x, y); });
}

void Texture2D_GetPixelBilinearImpl_Injected(Self self, int32_t image, int32_t mip, float u, float v, ColorRGBA* result)
{
    RunWithReceiver<Texture2D>(self,
                               [&](Texture2D& texture, ScriptingExceptionPtr&) { *result = texture.GetPixelBilinear(image, mip, u, v); });
}

void Texture2D_ReadPixelsImpl_Injected(Self self, const ScriptingRect* source, int32_t destinationX, int32_t destinationY,
                                       bool recalculateMipmaps)
{
    RunWithReceiver<Texture2D>(self, [&](Texture2D& texture, ScriptingExceptionPtr&) {
        // ReadPixels converts the float rectangle to integers, targets image 0, and flips when the
        // device inverts its projection; without a device it does not flip. Nothing is returned,
        // so the caller learns of no failure here.
        Texture2DScripting::ReadPixels(texture, *source, destinationX, destinationY, recalculateMipmaps);
    });
}

void Texture2D_SetPixelsImpl(Self self, int32_t x, int32_t y, int32_t width, int32_t height, ScriptingArrayPtr colors, int32_t mip,
                             int32_t frame)
{
    // As in the array form of LoadRawTextureData, the colours are viewed first and the receiver is
    // resolved after that.
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        dynamic_array<ColorRGBA> view(MemLabelId::TempAlloc);
        DynamicArrayFromManaged(view, colors);
        ScriptingObjectArgument receiver(self);
        // The view's own length goes along as the colour count, so the texture can measure the
        // block against what the array really holds.
        if (Texture2D* texture = ResolveReceiver<Texture2D>(receiver, exception))
            Texture2DScripting::SetPixels(*texture, x, y, width, height, view.data(), view.size(), mip, frame, exception);
    });
}

bool Texture2D_SetPixelDataImplArray(Self self, ScriptingArrayPtr data, int32_t mip, int32_t elementSize, int32_t dataArraySize,
                                     int32_t startIndex)
{
    return RunWithReceiver<Texture2D>(self, [&](Texture2D& texture, ScriptingExceptionPtr& exception) {
        // The array itself is passed, not its first element, so the counts can be checked against
        // it. With positive counts, an element size of 16 over an array of 4-byte elements raises
        // an ArgumentException, and so does a count of 12 over 10 elements.
        return Texture2DScripting::SetPixelDataArray(texture, data, mip, elementSize, dataArraySize, startIndex, exception);
    });
}

bool Texture2D_SetPixelDataImpl(Self self, const void* data, int32_t mip, int32_t elementSize, int32_t dataArraySize, int32_t startIndex)
{
    // A bare pointer carries no length to compare with, so the caller must pass counts that match
    // the memory behind data.
    return RunWithReceiver<Texture2D>(self, [&](Texture2D& texture, ScriptingExceptionPtr& exception) {
        return Texture2DScripting::SetPixelData(texture, data, mip, elementSize, dataArraySize, startIndex, exception);
    });
}

void Texture2D_SetAllPixels32(Self self, ScriptingArrayPtr colors, int32_t mip)
{
    RunWithReceiver<Texture2D>(self, [&](Texture2D& texture, ScriptingExceptionPtr& exception) {
        // Readability is checked first, then the mip, then the colours. An array whose elements
        // are not Color32 counts as holding no colours.
        Texture2DScripting::SetAllPixels32(texture, colors, mip, exception);
    });
}

void Texture2D_SetBlockOfPixels32(Self self, int32_t x, int32_t y, int32_t width, int32_t height, ScriptingArrayPtr colors, int32_t mip)
{
    RunWithReceiver<Texture2D>(self, [&](Texture2D& texture, ScriptingExceptionPtr& exception) {
        // The array must hold at least width times height colours: a 4 by 4 block with 15 colours
        // is reported as too small a source. A width of -1 with height 4 gives -4, which taken
        // unsigned is above INT32_MAX and is refused the same way.
        Texture2DScripting::SetBlockOfPixels32(texture, x, y, width, height, colors, mip, exception);
    });
}

ScriptingArrayPtr Texture2D_GetPixels(Self self, int32_t x, int32_t y, int32_t width, int32_t height, int32_t mip)
{
    return RunWithReceiver<Texture2D>(self, [&](Texture2D& texture, ScriptingExceptionPtr& exception) {
        // The block is measured against the mip level before an array is allocated. In an 8 by 8
        // texture mip 1 is 4 by 4, so x 2 with width 3 ends at 5 and is refused. A block of zero
        // area skips that test and gets an empty array.
        return Texture2DScripting::GetPixels(texture, x, y, width, height, mip, exception);
    });
}

ScriptingArrayPtr Texture2D_GetPixels32(Self self, int32_t mip)
{
    return RunWithReceiver<Texture2D>(self, [&](Texture2D& texture, ScriptingExceptionPtr& exception) {
        // The array covers the whole level, each side halved per mip but never below 1: a 256 by
        // 64 texture at mip 7 gives 2 by 1, so two colours.
        return Texture2DScripting::GetPixels32(texture, mip, exception);
    });
}

ScriptingArrayPtr Texture2D_GetRawTextureData(Self self)
{
    // The result is a copy, so script changes to it do not reach the texture. Failure is logged
    // and not raised, which is why the exception goes unused.
    return RunWithReceiver<Texture2D>(self,
                                      [](Texture2D& texture, ScriptingExceptionPtr&) { return Texture2DScripting::GetRawTextureData(texture); });
}

bool Texture2D_ReinitializeImpl(Self self, int32_t width, int32_t height)
{
    // Format and colour space are taken from the texture as it stands. Of its creation flags only
    // the mip chain one is carried over.
    return RunWithReceiver<Texture2D>(
        self, [&](Texture2D& texture, ScriptingExceptionPtr&) { return Texture2DScripting::Reinitialize(texture, width, height); });
}

bool Texture2D_ReinitializeWithFormatImpl(Self self, int32_t width, int32_t height, GraphicsFormat format, bool hasMipMap)
{
    return RunWithReceiver<Texture2D>(self, [&](Texture2D& texture, ScriptingExceptionPtr&) {
        // Here the format is the caller's, and the mip flag alone decides the creation flags;
        // nothing is carried over from the old texture.
        return Texture2DScripting::ReinitializeWithFormat(texture, width, height, format, hasMipMap ? 1 : 0);
    });
}

void Texture2D_UpdateExternalTexture(Self self, void* nativeTexture)
{
    // The texture keeps its id and only the device texture behind it changes. Without a device the
    // registration is skipped, but the sampler settings are still applied.
    RunWithReceiver<Texture2D>(self,
                               [&](Texture2D& texture, ScriptingExceptionPtr&) { Texture2DScripting::UpdateExternalTexture(texture, nativeTexture); });
}

bool Texture2D_get_isPreProcessed(Self self)
{
    return RunWithReceiver<Texture2D>(self, [](Texture2D& texture, ScriptingExceptionPtr&) { return texture.IsPreProcessed(); });
}

// The builtin textures' wrappers; null before graphics start-up made them.
template<Texture2D* (*Get)()>
ScriptingObjectPtr BuiltinTexture()
{
    // The getter is asked on each call and nothing is cached, so a null from an early call does
    // not stick.
    Texture2D* texture = Get();
    return texture != nullptr ? GetOrCreateScriptingWrapper(texture) : nullptr;
}

// The BuiltinTexture rows each name their own instantiation, which gives every getter a separate
// function address. The unnamed namespace lets other binding files use the name s_Calls too.
ScriptingInternalCall s_Calls[] = {
    {"ZerozaEngine.Texture2D::SetPixelImpl_Injected", Entry(&Texture2D_SetPixelImpl_Injected)},
    {"ZerozaEngine.Texture2D::GetPixelImpl_Injected", Entry(&Texture2D_GetPixelImpl_Injected)},
    {"ZerozaEngine.Texture2D::GetPixelBilinearImpl_Injected", Entry(&Texture2D_GetPixelBilinearImpl_Injected)},
    {"ZerozaEngine.Texture2D::ReadPixelsImpl_Injected", Entry(&Texture2D_ReadPixelsImpl_Injected)},
    {"ZerozaEngine.Texture2D::SetPixelsImpl", Entry(&Texture2D_SetPixelsImpl)},
    {"ZerozaEngine.Texture2D::SetPixelDataImplArray", Entry(&Texture2D_SetPixelDataImplArray)},
    {"ZerozaEngine.Texture2D::SetPixelDataImpl", Entry(&Texture2D_SetPixelDataImpl)},
    {"ZerozaEngine.Texture2D::SetAllPixels32", Entry(&Texture2D_SetAllPixels32)},
    {"ZerozaEngine.Texture2D::SetBlockOfPixels32", Entry(&Texture2D_SetBlockOfPixels32)},
    {"ZerozaEngine.Texture2D::GetPixels", Entry(&Texture2D_GetPixels)},
    {"ZerozaEngine.Texture2D::GetPixels32", Entry(&Texture2D_GetPixels32)},
    {"ZerozaEngine.Texture2D::GetRawTextureData", Entry(&Texture2D_GetRawTextureData)},
    {"ZerozaEngine.Texture2D::ReinitializeImpl", Entry(&Texture2D_ReinitializeImpl)},
    {"ZerozaEngine.Texture2D::ReinitializeWithFormatImpl", Entry(&Texture2D_ReinitializeWithFormatImpl)},
    {"ZerozaEngine.Texture2D::UpdateExternalTexture", Entry(&Texture2D_UpdateExternalTexture)},
    {"ZerozaEngine.Texture2D::get_isPreProcessed", Entry(&Texture2D_get_isPreProcessed)},
    {"ZerozaEngine.Texture2D::get_whiteTexture", Entry(&BuiltinTexture<GetWhiteTexture>)},
    {"ZerozaEngine.Texture2D::get_blackTexture", Entry(&BuiltinTexture<GetBlackTexture>)},
    {"ZerozaEngine.Texture2D::get_redTexture", Entry(&BuiltinTexture<GetRedTexture>)},
    {"ZerozaEngine.Texture2D::get_grayTexture", Entry(&BuiltinTexture<GetGreyTexture>)},
    {"ZerozaEngine.Texture2D::get_linearGrayTexture", Entry(&BuiltinTexture<GetLinearGreyTexture>)},
    {"ZerozaEngine.Texture2D::get_normalTexture", Entry(&BuiltinTexture<GetNormalMapTexture>)},
};
}
