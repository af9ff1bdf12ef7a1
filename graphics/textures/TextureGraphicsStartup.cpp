// Texture services that live as long as the graphics device. The render loops'
// graphics start-up does not exist yet, so they hang on the engine's
// graphics-initialised callbacks and go before the engine is cleaned up.

#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/textures/AsyncReadback.h"
#include "graphics/textures/BuiltinTextures.h"

namespace
{
void StartWithGraphics(void*)
{
    GetGlobalCallbacks().initializedEngineGraphics.Register(&CreateAsyncReadbackManager);
    GetGlobalCallbacks().initializedEngineGraphics.Register(&CreateBuiltinTextures);
    GetGlobalCallbacks().beforeCleanupEngine.Register(&DestroyAsyncReadbackManager);
    GetGlobalCallbacks().beforeCleanupEngine.Register(&ResetBuiltinTextures);
}

void StopWithGraphics(void*)
{
    DestroyAsyncReadbackManager();
    GetGlobalCallbacks().initializedEngineGraphics.Unregister(&CreateAsyncReadbackManager);
    GetGlobalCallbacks().initializedEngineGraphics.Unregister(&CreateBuiltinTextures);
    GetGlobalCallbacks().beforeCleanupEngine.Unregister(&DestroyAsyncReadbackManager);
    GetGlobalCallbacks().beforeCleanupEngine.Unregister(&ResetBuiltinTextures);
}

AutoInitializeAndCleanup gTextureGraphicsServices(StartWithGraphics, StopWithGraphics, 0);
}
