// The internal calls that write the pixels of volumes, cube arrays and cubemaps:
// whole levels from a colour array (errors raised) and single texels (errors logged).
#include <algorithm>

#include "bindings/frame/ScriptingArrays.h"
#include "bindings/frame/WrapperFrame.h"
#include "bindings/textures/TextureOpResult.h"
#include "core/math/ColorRGBA.h"
#include "graphics/textures/Cubemap.h"
#include "graphics/textures/CubemapArray.h"
#include "graphics/textures/Texture3D.h"
#include "scripting/runtime/InternalCallRegistration.h"

namespace
{
using Self = ScriptingObjectPtr;

// The frame of the level writers: the colours are viewed in place before the
// receiver resolves; `write(texture, colors, count)` answers a result code.
template<typename T, typename Write>
void WriteLevel(Self self, ScriptingArrayPtr colors, const char* operation, Write write)
{
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        dynamic_array<ColorRGBA> view(MemLabelId::TempAlloc);
        DynamicArrayFromManaged(view, colors);
        ScriptingObjectArgument receiver(self);
        T* texture = ResolveReceiver<T>(receiver, exception);
        if (texture == nullptr)
            return;
        const int32_t count = static_cast<int32_t>(std::min<size_t>(view.size(), INT32_MAX));
        const int32_t code = texture->IsReadable() ? write(*texture, view.data(), count) : int32_t(kPixelResultNotReadable);
        ReportTextureOpResult(code, *texture, operation, exception);
    });
}

void Texture3D_SetPixels(Self self, ScriptingArrayPtr colors, int32_t mip)
{
    WriteLevel<Texture3D>(self, colors, "Texture3D.SetPixels",
                          [&](Texture3D& texture, const ColorRGBA* view, int32_t count) { return texture.SetPixels(view, count, mip); });
}

void CubemapArray_SetPixels(Self self, ScriptingArrayPtr colors, int32_t face, int32_t element, int32_t mip)
{
    WriteLevel<CubemapArray>(self, colors, "CubemapArray.SetPixels", [&](CubemapArray& texture, const ColorRGBA* view, int32_t count) {
        return texture.SetPixels(view, count, face, element, mip);
    });
}

void Texture3D_SetPixelImpl_Injected(Self self, int32_t mip, int32_t x, int32_t y, int32_t z, const ColorRGBA* color)
{
    RunWithReceiver<Texture3D>(self, [&](Texture3D& texture, ScriptingExceptionPtr&) { texture.SetPixel(mip, x, y, z, *color); });
}

// A cubemap is a 2D texture of six images: the face is the image index.
void Cubemap_SetPixelImpl_Injected(Self self, int32_t face, int32_t mip, int32_t x, int32_t y, const ColorRGBA* color)
{
    RunWithReceiver<Cubemap>(self, [&](Cubemap& texture, ScriptingExceptionPtr&) { texture.SetPixel(face, mip, x, y, *color); });
}

ScriptingInternalCall s_Calls[] = {
    {"ZerozaEngine.Texture3D::SetPixels", Entry(&Texture3D_SetPixels)},
    {"ZerozaEngine.Texture3D::SetPixelImpl_Injected", Entry(&Texture3D_SetPixelImpl_Injected)},
    {"ZerozaEngine.CubemapArray::SetPixels", Entry(&CubemapArray_SetPixels)},
    {"ZerozaEngine.Cubemap::SetPixelImpl_Injected", Entry(&Cubemap_SetPixelImpl_Injected)},
};
}
