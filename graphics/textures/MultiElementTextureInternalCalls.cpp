// The internal calls of the managed array, volume, cube and cube-array texture classes,
// declared for the runtime's start-up to hand over.
#include "core/scripting/ScriptingWrapperLayout.h"
#include "graphics/textures/Cubemap.h"
#include "graphics/textures/CubemapArray.h"
#include "graphics/textures/Texture2DArray.h"
#include "graphics/textures/Texture3D.h"
#include "scripting/runtime/InternalCallRegistration.h"
#include "sdk/runtime/Embedding.h"

namespace
{
// A receiver without a native texture raises NullReferenceException instead of running the call.
template<class T>
T& Self(ScriptingObjectPtr self)
{
    // The managed object holds only a pointer to its native texture, which is null when there is
    // none to call.
    void* native = GetCachedPtrFromScriptingWrapper(self);
    if (native == nullptr)
        brelt_raise_exception(brelt_exception_from_name_msg(brelt_get_corlib(), "System", "NullReferenceException", ""));
    // The cast is unchecked: T must be the native class behind the managed class whose call is
    // being served, so the table below has to pair them correctly.
    return *static_cast<T*>(native);
}

// One instantiation per texture class gives the table a separate function address for each.
template<class T>
bool IsReadable(ScriptingObjectPtr self)
{
    return Self<T>(self).IsReadable();
}

// Takes no receiver, so it works without any texture and needs no Self check.
int32_t AllSlices()
{
    return Texture2DArray::kAllSlices;
}

// The create calls take the managed object directly rather than through Self, because its native
// texture is what they are about to make. A null result becomes false for the managed side.
bool CreateArray(ScriptingObjectPtr managed, int32_t width, int32_t height, int32_t depth, int32_t mipCount, GraphicsFormat format, uint32_t flags)
{
    return Texture2DArray::CreateFromScript(managed, width, height, depth, mipCount, format, flags) != nullptr;
}

bool CreateVolume(ScriptingObjectPtr managed, int32_t width, int32_t height, int32_t depth, int32_t mipCount, GraphicsFormat format,
                  uint32_t flags, void* nativeTexture)
{
    // nativeTexture is handed on untouched, null included; what it means is decided in
    // CreateFromScript.
    return Texture3D::CreateFromScript(managed, width, height, depth, mipCount, format, flags, nativeTexture) != nullptr;
}

// A single edge stands for width and height, since cube faces are square, and the count is in
// whole cubes, not faces.
bool CreateCubeArray(ScriptingObjectPtr managed, int32_t edge, int32_t cubemapCount, int32_t mipCount, GraphicsFormat format, uint32_t flags)
{
    return CubemapArray::CreateFromScript(managed, edge, cubemapCount, mipCount, format, flags) != nullptr;
}

void ApplyVolume(ScriptingObjectPtr self, bool updateMipmaps, bool makeNoLongerReadable)
{
    Self<Texture3D>(self).ApplyImpl(updateMipmaps, makeNoLongerReadable);
}

void ApplyCubeArray(ScriptingObjectPtr self, bool updateMipmaps, bool makeNoLongerReadable)
{
    // This class is applied through ApplyFromScript, while the volume and the cube go through
    // ApplyImpl.
    Self<CubemapArray>(self).ApplyFromScript(updateMipmaps, makeNoLongerReadable);
}

bool CreateCubemap(ScriptingObjectPtr managed, int32_t edge, int32_t mipCount, GraphicsFormat format, uint32_t flags, void* nativeTexture)
{
    return Cubemap::CreateFromScript(managed, edge, mipCount, format, flags, nativeTexture) != nullptr;
}

void ApplyCubemap(ScriptingObjectPtr self, bool updateMipmaps, bool makeNoLongerReadable)
{
    Self<Cubemap>(self).ApplyImpl(updateMipmaps, makeNoLongerReadable);
}

// Each row pairs a managed method's full name with the function that serves it. The cast to a
// plain pointer drops the signature, so the compiler cannot notice a mismatch: parameter types,
// their order and the return type must be changed together with the managed declaration.
ScriptingInternalCall gCalls[] = {
    {"ZerozaEngine.Texture2DArray::Internal_CreateImpl", reinterpret_cast<const void*>(&CreateArray)},
    {"ZerozaEngine.Texture2DArray::get_isReadable", reinterpret_cast<const void*>(&IsReadable<Texture2DArray>)},
    {"ZerozaEngine.Texture2DArray::get_allSlices", reinterpret_cast<const void*>(&AllSlices)},
    {"ZerozaEngine.Texture3D::Internal_CreateImpl", reinterpret_cast<const void*>(&CreateVolume)},
    {"ZerozaEngine.Texture3D::ApplyImpl", reinterpret_cast<const void*>(&ApplyVolume)},
    {"ZerozaEngine.Texture3D::get_isReadable", reinterpret_cast<const void*>(&IsReadable<Texture3D>)},
    {"ZerozaEngine.CubemapArray::Internal_CreateImpl", reinterpret_cast<const void*>(&CreateCubeArray)},
    {"ZerozaEngine.CubemapArray::ApplyImpl", reinterpret_cast<const void*>(&ApplyCubeArray)},
    {"ZerozaEngine.CubemapArray::get_isReadable", reinterpret_cast<const void*>(&IsReadable<CubemapArray>)},
    {"ZerozaEngine.Cubemap::Internal_CreateImpl", reinterpret_cast<const void*>(&CreateCubemap)},
    {"ZerozaEngine.Cubemap::ApplyImpl", reinterpret_cast<const void*>(&ApplyCubemap)},
    {"ZerozaEngine.Cubemap::get_isReadable", reinterpret_cast<const void*>(&IsReadable<Cubemap>)},
};
} // namespace
