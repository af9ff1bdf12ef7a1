// The internal calls of the managed Texture2D class that carry its raw pixel
// data and answer its format and readability.
#include "bindings/frame/ScriptingArrays.h"
#include "bindings/frame/WrapperFrame.h"
#include "bindings/textures/Texture2DScripting.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"
#include "scripting/runtime/InternalCallRegistration.h"

namespace
{
// Moves raw image bytes from script into a Texture2D and answers queries about its CPU image.
// Apart from the vtOnly getter, each function turns the managed self into a native Texture2D
// inside a wrapper lambda and does its work there. Loading goes on through Texture2DScripting,
// while the queries ask the texture or its SharedTextureData, which may be null and is tested
// before use. The table at the end pairs each function with its managed name.
bool Texture2D_LoadRawTextureDataImpl(ScriptingObjectPtr self, const void* data, int32_t size)
{
    return RunWithReceiver<Texture2D>(self, [&](Texture2D& texture, ScriptingExceptionPtr&) {
        // The 32-bit size widens to int64_t with its sign kept, so -1 arrives as -1 and not as a
        // huge count.
        return Texture2DScripting::LoadRawTextureData(texture, data, size);
    });
}

bool Texture2D_LoadRawTextureDataImplArray(ScriptingObjectPtr self, ScriptingArrayPtr data)
{
    // Written out with RunWrapper because the managed array is taken into bytes before the
    // receiver is resolved.
    return RunWrapper([&](ScriptingExceptionPtr& exception) {
        dynamic_array<uint8_t> bytes(MemLabelId::TempAlloc);
        DynamicArrayFromManaged(bytes, data);
        ScriptingObjectArgument receiver(self);
        Texture2D* texture = ResolveReceiver<Texture2D>(receiver, exception);
        // Without a texture the result is false and the bytes go unused. The length stays unsigned
        // up to LoadRawTextureDataArray, which refuses one above INT64_MAX before it casts to
        // signed.
        return texture != nullptr && Texture2DScripting::LoadRawTextureDataArray(*texture, bytes.data(), bytes.size());
    });
}

int32_t Texture2D_get_format(ScriptingObjectPtr self)
{
    return RunWithReceiver<Texture2D>(self, [](Texture2D& texture, ScriptingExceptionPtr&) {
        const SharedTextureData* image = texture.GetSharedTextureData();
        // The image store's format wins over the texture's own. Texture2DScripting::Reinitialize
        // makes the same choice, so the two must stay in step.
        return static_cast<int32_t>(image != nullptr ? image->GetTextureFormat() : texture.GetTextureFormat());
    });
}

bool Texture2D_get_isReadable(ScriptingObjectPtr self)
{
    return RunWithReceiver<Texture2D>(self, [](Texture2D& texture, ScriptingExceptionPtr&) { return texture.IsReadable(); });
}

bool Texture2D_get_vtOnly(ScriptingObjectPtr)
{
    // The answer is constant and self is never resolved, so a null receiver also gets false.
    return false;
}

// The caller writes a whole image through the pointer: null for an image the texture lacks.
void* Texture2D_GetWritableImageData(ScriptingObjectPtr self, int32_t frame)
{
    // The return type is spelled out because the lambda returns both nullptr and a pointer, which
    // deduction would not reconcile.
    return RunWithReceiver<Texture2D>(self, [&](Texture2D& texture, ScriptingExceptionPtr&) -> void* {
        const SharedTextureData* image = texture.GetSharedTextureData();
        // Valid frames run from 0 to the image count less one: with one image, frame 0 passes
        // while 1 and -1 give null.
        if (image == nullptr || frame < 0 || frame >= image->GetImageCount())
            return nullptr;
        return texture.GetImageDataPointer(frame);
    });
}

uint64_t Texture2D_GetRawImageDataSize(ScriptingObjectPtr self)
{
    return RunWithReceiver<Texture2D>(self, [](Texture2D& texture, ScriptingExceptionPtr&) -> uint64_t {
        const SharedTextureData* image = texture.GetSharedTextureData();
        // This measures the whole store, the same byte count that GetRawTextureData copies, not
        // the single image behind GetWritableImageData. Without a store it is 0.
        return image != nullptr ? image->GetDataSize() : 0;
    });
}

bool Texture2D_get_streamingMipmaps(ScriptingObjectPtr self)
{
    return RunWithReceiver<Texture2D>(self,
                                      [](Texture2D& texture, ScriptingExceptionPtr&) { return texture.GetStreamingMipmaps(); });
}

int32_t Texture2D_get_streamingMipmapsPriority(ScriptingObjectPtr self)
{
    return RunWithReceiver<Texture2D>(
        self, [](Texture2D& texture, ScriptingExceptionPtr&) { return texture.GetStreamingMipmapsPriority(); });
}

// Each row ties a managed method name to its native function, so a renamed method or a changed
// parameter list must change on both sides.
ScriptingInternalCall s_Calls[] = {
    {"ZerozaEngine.Texture2D::LoadRawTextureDataImpl", Entry(&Texture2D_LoadRawTextureDataImpl)},
    {"ZerozaEngine.Texture2D::LoadRawTextureDataImplArray", Entry(&Texture2D_LoadRawTextureDataImplArray)},
    {"ZerozaEngine.Texture2D::get_format", Entry(&Texture2D_get_format)},
    {"ZerozaEngine.Texture2D::get_isReadable", Entry(&Texture2D_get_isReadable)},
    {"ZerozaEngine.Texture2D::get_vtOnly", Entry(&Texture2D_get_vtOnly)},
    {"ZerozaEngine.Texture2D::GetWritableImageData", Entry(&Texture2D_GetWritableImageData)},
    {"ZerozaEngine.Texture2D::GetRawImageDataSize", Entry(&Texture2D_GetRawImageDataSize)},
    {"ZerozaEngine.Texture2D::get_streamingMipmaps", Entry(&Texture2D_get_streamingMipmaps)},
    {"ZerozaEngine.Texture2D::get_streamingMipmapsPriority", Entry(&Texture2D_get_streamingMipmapsPriority)},
};
}
