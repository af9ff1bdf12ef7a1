// The internal calls of the managed Texture2D class, handed to the managed runtime
// by the start-up list, before the runtime starts.
#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/textures/Texture2D.h"
#include "sdk/runtime/Embedding.h"

namespace
{
// The managed constructor: the texture is bound to the managed object under construction.
bool CreateImpl(ScriptingObjectPtr managed, int32_t width, int32_t height, int32_t mipCount, GraphicsFormat format, uint32_t flags, void* nativeTexture)
{
    return Texture2D::CreateFromScript(managed, width, height, mipCount, format, flags, nativeTexture) != nullptr;
}

void RegisterTexture2DInternalCalls(void*)
{
    brelt_add_internal_call("ZerozaEngine.Texture2D::Internal_CreateImpl", reinterpret_cast<const void*>(&CreateImpl));
}

AutoInitializeAndCleanup gTexture2DInternalCalls(RegisterTexture2DInternalCalls, nullptr, 0);
} // namespace
