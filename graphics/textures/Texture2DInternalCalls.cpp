// The internal calls of the managed Texture2D class, declared for the runtime's
// start-up to hand over.
#include "core/scripting/ScriptingWrapperLayout.h"
#include "graphics/textures/Texture2D.h"
#include "scripting/runtime/InternalCallRegistration.h"
#include "sdk/runtime/Embedding.h"

namespace
{
// A receiver without a native texture raises NullReferenceException instead of running the call.
Texture2D& Self(ScriptingObjectPtr self)
{
    void* native = GetCachedPtrFromScriptingWrapper(self);
    if (native == nullptr)
        brelt_raise_exception(brelt_exception_from_name_msg(brelt_get_corlib(), "System", "NullReferenceException", ""));
    return *static_cast<Texture2D*>(native);
}

// The managed constructor: the texture is bound to the managed object under construction.
bool CreateImpl(ScriptingObjectPtr managed, int32_t width, int32_t height, int32_t mipCount, GraphicsFormat format, uint32_t flags, void* nativeTexture)
{
    return Texture2D::CreateFromScript(managed, width, height, mipCount, format, flags, nativeTexture) != nullptr;
}

void ApplyImpl(ScriptingObjectPtr self, bool updateMipmaps, bool makeNoLongerReadable)
{
    Self(self).Apply(updateMipmaps, makeNoLongerReadable);
}

void Compress(ScriptingObjectPtr self, bool highQuality)
{
    Self(self).Compress(highQuality);
}

ScriptingInternalCall gCalls[] = {
    {"ZerozaEngine.Texture2D::Compress", reinterpret_cast<const void*>(&Compress)},
    {"ZerozaEngine.Texture2D::ApplyImpl", reinterpret_cast<const void*>(&ApplyImpl)},
    {"ZerozaEngine.Texture2D::Internal_CreateImpl", reinterpret_cast<const void*>(&CreateImpl)},
};
} // namespace
