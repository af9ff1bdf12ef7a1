// The internal calls of the managed Texture and Texture2D classes that read the
// mipmap streaming statistics and control a texture's streamed mip levels.
#include "bindings/frame/WrapperFrame.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/streaming/TextureStreamingManager.h"
#include "scripting/runtime/InternalCallRegistration.h"

namespace
{
// The manager lives as long as the texture classes; outside that the defaults answer.
template<typename T, typename Read>
T FromManager(T fallback, Read read)
{
    // Fetched anew on every call and not cached, so an accessor cannot hold on to a manager that
    // has since gone away.
    TextureStreamingManager* manager = GetTextureStreamingManager();
    // Read runs only when there is a manager, so the lambdas passed in may use their reference
    // without a check. Their result is converted to T, the type of the fallback.
    return manager != nullptr ? read(*manager) : fallback;
}

// The per-texture counterpart of FromManager: the lambda also gets the native texture behind self.
// T is deduced from the fallback, so passing -1 makes the result an int and passing false makes it
// a bool.
template<typename T, typename Read>
T FromTextureRecord(ScriptingObjectPtr self, T fallback, Read read)
{
    // The lambda takes a native reference, so self has to be resolved by RunWithReceiver before
    // the manager is asked for. The exception parameter is unnamed because nothing here reports an
    // error through it.
    return RunWithReceiver<Texture2D>(self, [&](Texture2D& texture, ScriptingExceptionPtr&) {
        TextureStreamingManager* manager = GetTextureStreamingManager();
        // A missing manager is not an error for the script: getters answer their fallback and
        // setters do nothing.
        return manager != nullptr ? read(*manager, texture) : fallback;
    });
}

uint64_t Texture_get_totalTextureMemory()
{
    // T is spelled out because a bare 0 would deduce int and cut a 64-bit byte count down to it.
    // The other memory and count getters name uint64_t for the same reason.
    return FromManager<uint64_t>(0, [](TextureStreamingManager& m) { return m.GetTotalTextureMemory(); });
}
uint64_t Texture_get_desiredTextureMemory()
{
    return FromManager<uint64_t>(0, [](TextureStreamingManager& m) { return m.GetDesiredTextureMemory(); });
}
uint64_t Texture_get_targetTextureMemory()
{
    return FromManager<uint64_t>(0, [](TextureStreamingManager& m) { return m.GetTargetTextureMemory(); });
}
uint64_t Texture_get_currentTextureMemory()
{
    return FromManager<uint64_t>(0, [](TextureStreamingManager& m) { return m.GetCurrentTextureMemory(); });
}
uint64_t Texture_get_nonStreamingTextureMemory()
{
    return FromManager<uint64_t>(0, [](TextureStreamingManager& m) { return m.GetNonStreamingTextureMemory(); });
}
uint64_t Texture_get_streamingMipmapUploadCount()
{
    return FromManager<uint64_t>(0, [](TextureStreamingManager& m) { return m.GetMipmapUploadCount(); });
}
uint64_t Texture_get_streamingRendererCount()
{
    // The explicit conversion gives the lambda a 64-bit result whatever integer type the manager
    // counts in. The texture and loading counts below do the same.
    return FromManager<uint64_t>(0, [](TextureStreamingManager& m) { return uint64_t(m.GetStreamingRendererCount()); });
}
uint64_t Texture_get_streamingTextureCount()
{
    return FromManager<uint64_t>(0, [](TextureStreamingManager& m) { return uint64_t(m.GetStreamingTextureCount()); });
}
uint64_t Texture_get_nonStreamingTextureCount()
{
    return FromManager<uint64_t>(0, [](TextureStreamingManager& m) { return uint64_t(m.GetNonStreamingTextureCount()); });
}
uint64_t Texture_get_streamingTexturePendingLoadCount()
{
    return FromManager<uint64_t>(0, [](TextureStreamingManager& m) { return uint64_t(m.GetPendingLoadCount()); });
}
uint64_t Texture_get_streamingTextureLoadingCount()
{
    return FromManager<uint64_t>(0, [](TextureStreamingManager& m) { return uint64_t(m.GetLoadingCount()); });
}
void Texture_SetStreamingTextureMaterialDebugProperties()
{
    // The manager's method is called for its effect, but FromManager must return a value. The
    // comma expression runs the call first and then yields true, which is dropped here; the
    // setters below use the same form.
    FromManager<bool>(false, [](TextureStreamingManager& m) { return m.SetMaterialDebugProperties(), true; });
}
bool Texture_get_streamingTextureForceLoadAll()
{
    // With no manager the answer is false, so a script cannot tell "not forced" from "no streaming
    // manager".
    return FromManager(false, [](TextureStreamingManager& m) { return m.GetForceLoadAll(); });
}
void Texture_set_streamingTextureForceLoadAll(bool force)
{
    // The flag is kept by the manager and not in this code, so a value set while there is no
    // manager is dropped and is not applied later.
    FromManager(false, [&](TextureStreamingManager& m) { return m.SetForceLoadAll(force), true; });
}
bool Texture_get_streamingTextureDiscardUnusedMips()
{
    return FromManager(false, [](TextureStreamingManager& m) { return m.GetDiscardUnusedMips(); });
}
void Texture_set_streamingTextureDiscardUnusedMips(bool discard)
{
    // As with the force-load flag, nothing is remembered here when the manager is absent; reading
    // the property back then gives false.
    FromManager(false, [&](TextureStreamingManager& m) { return m.SetDiscardUnusedMips(discard), true; });
}

int32_t Texture2D_get_requestedMipmapLevel(ScriptingObjectPtr self)
{
    // Mip levels count from 0, the full-size one, so the fallback of -1 cannot be mistaken for a
    // real level.
    return FromTextureRecord(self, -1, [](TextureStreamingManager& m, Texture2D& t) { return m.GetRequestedMipmapLevel(t); });
}
void Texture2D_set_requestedMipmapLevel(ScriptingObjectPtr self, int32_t level)
{
    // The level is handed on unchanged, with no range check at this layer. The false fallback
    // merely fixes T as bool to match the comma expression; the caller never sees it.
    FromTextureRecord(self, false, [&](TextureStreamingManager& m, Texture2D& t) { return m.SetRequestedMipmapLevel(t, level), true; });
}
int32_t Texture2D_get_minimumMipmapLevel(ScriptingObjectPtr self)
{
    // Shares the -1 fallback of the requested level, so both read as "no level" without a manager.
    return FromTextureRecord(self, -1, [](TextureStreamingManager& m, Texture2D& t) { return m.GetMinimumMipmapLevel(t); });
}
void Texture2D_set_minimumMipmapLevel(ScriptingObjectPtr self, int32_t level)
{
    FromTextureRecord(self, false, [&](TextureStreamingManager& m, Texture2D& t) { return m.SetMinimumMipmapLevel(t, level), true; });
}
bool Texture2D_get_loadAllMips(ScriptingObjectPtr self)
{
    // False without a manager, which is also what a texture with the flag unset would report.
    return FromTextureRecord(self, false, [](TextureStreamingManager& m, Texture2D& t) { return m.GetLoadAllMips(t); });
}
void Texture2D_set_loadAllMips(ScriptingObjectPtr self, bool loadAll)
{
    FromTextureRecord(self, false, [&](TextureStreamingManager& m, Texture2D& t) { return m.SetLoadAllMips(t, loadAll), true; });
}
int32_t Texture2D_get_calculatedMipmapLevel(ScriptingObjectPtr self)
{
    // The calculated and desired levels are results of the manager's own work, so they have
    // getters here and no setters; without a manager both give -1.
    return FromTextureRecord(self, -1, [](TextureStreamingManager& m, Texture2D& t) { return m.GetCalculatedMipmapLevel(t); });
}
int32_t Texture2D_get_desiredMipmapLevel(ScriptingObjectPtr self)
{
    return FromTextureRecord(self, -1, [](TextureStreamingManager& m, Texture2D& t) { return m.GetDesiredMipmapLevel(t); });
}
int32_t Texture2D_get_loadingMipmapLevel(ScriptingObjectPtr self)
{
    // The fallback is 0 here, not -1: with no manager the loading level reads as the full-size
    // mip, a level that can be used directly as an index.
    return FromTextureRecord(self, 0, [](TextureStreamingManager& m, Texture2D& t) { return m.GetLoadingMipmapLevel(t); });
}
int32_t Texture2D_get_loadedMipmapLevel(ScriptingObjectPtr self)
{
    // Answers 0 for the same case as the loading level. Keep the two alike, since scripts may
    // compare them: 0 against 0 reads as nothing left to load, while 0 against -1 would not.
    return FromTextureRecord(self, 0, [](TextureStreamingManager& m, Texture2D& t) { return m.GetLoadedMipmapLevel(t); });
}
void Texture2D_ClearRequestedMipmapLevel(ScriptingObjectPtr self)
{
    // Clearing is a call of its own, separate from setting a level, so this code gives no special
    // meaning to any number passed to the setter.
    FromTextureRecord(self, false, [](TextureStreamingManager& m, Texture2D& t) { return m.ClearRequestedMipmapLevel(t), true; });
}
bool Texture2D_IsRequestedMipmapLevelLoaded(ScriptingObjectPtr self)
{
    // The fallback is true, unlike the other bool getters. A script that polls this until it turns
    // true would otherwise never finish when there is no manager to load anything.
    return FromTextureRecord(self, true, [](TextureStreamingManager& m, Texture2D& t) { return m.IsRequestedMipmapLevelLoaded(t); });
}
void Texture2D_ClearMinimumMipmapLevel(ScriptingObjectPtr self)
{
    FromTextureRecord(self, false, [](TextureStreamingManager& m, Texture2D& t) { return m.ClearMinimumMipmapLevel(t), true; });
}

// Pairs each managed method name with its native function. The names are plain strings, so the
// compiler cannot notice a misspelt or swapped one; change a name together with its function. The
// Texture entries take no receiver, while the Texture2D ones take the managed object as their
// first parameter.
ScriptingInternalCall s_Calls[] = {
    {"ZerozaEngine.Texture::get_totalTextureMemory", Entry(&Texture_get_totalTextureMemory)},
    {"ZerozaEngine.Texture::get_desiredTextureMemory", Entry(&Texture_get_desiredTextureMemory)},
    {"ZerozaEngine.Texture::get_targetTextureMemory", Entry(&Texture_get_targetTextureMemory)},
    {"ZerozaEngine.Texture::get_currentTextureMemory", Entry(&Texture_get_currentTextureMemory)},
    {"ZerozaEngine.Texture::get_nonStreamingTextureMemory", Entry(&Texture_get_nonStreamingTextureMemory)},
    {"ZerozaEngine.Texture::get_streamingMipmapUploadCount", Entry(&Texture_get_streamingMipmapUploadCount)},
    {"ZerozaEngine.Texture::get_streamingRendererCount", Entry(&Texture_get_streamingRendererCount)},
    {"ZerozaEngine.Texture::get_streamingTextureCount", Entry(&Texture_get_streamingTextureCount)},
    {"ZerozaEngine.Texture::get_nonStreamingTextureCount", Entry(&Texture_get_nonStreamingTextureCount)},
    {"ZerozaEngine.Texture::get_streamingTexturePendingLoadCount", Entry(&Texture_get_streamingTexturePendingLoadCount)},
    {"ZerozaEngine.Texture::get_streamingTextureLoadingCount", Entry(&Texture_get_streamingTextureLoadingCount)},
    {"ZerozaEngine.Texture::SetStreamingTextureMaterialDebugProperties", Entry(&Texture_SetStreamingTextureMaterialDebugProperties)},
    {"ZerozaEngine.Texture::get_streamingTextureForceLoadAll", Entry(&Texture_get_streamingTextureForceLoadAll)},
    {"ZerozaEngine.Texture::set_streamingTextureForceLoadAll", Entry(&Texture_set_streamingTextureForceLoadAll)},
    {"ZerozaEngine.Texture::get_streamingTextureDiscardUnusedMips", Entry(&Texture_get_streamingTextureDiscardUnusedMips)},
    {"ZerozaEngine.Texture::set_streamingTextureDiscardUnusedMips", Entry(&Texture_set_streamingTextureDiscardUnusedMips)},
    {"ZerozaEngine.Texture2D::get_requestedMipmapLevel", Entry(&Texture2D_get_requestedMipmapLevel)},
    {"ZerozaEngine.Texture2D::set_requestedMipmapLevel", Entry(&Texture2D_set_requestedMipmapLevel)},
    {"ZerozaEngine.Texture2D::get_minimumMipmapLevel", Entry(&Texture2D_get_minimumMipmapLevel)},
    {"ZerozaEngine.Texture2D::set_minimumMipmapLevel", Entry(&Texture2D_set_minimumMipmapLevel)},
    {"ZerozaEngine.Texture2D::get_loadAllMips", Entry(&Texture2D_get_loadAllMips)},
    {"ZerozaEngine.Texture2D::set_loadAllMips", Entry(&Texture2D_set_loadAllMips)},
    {"ZerozaEngine.Texture2D::get_calculatedMipmapLevel", Entry(&Texture2D_get_calculatedMipmapLevel)},
    {"ZerozaEngine.Texture2D::get_desiredMipmapLevel", Entry(&Texture2D_get_desiredMipmapLevel)},
    {"ZerozaEngine.Texture2D::get_loadingMipmapLevel", Entry(&Texture2D_get_loadingMipmapLevel)},
    {"ZerozaEngine.Texture2D::get_loadedMipmapLevel", Entry(&Texture2D_get_loadedMipmapLevel)},
    {"ZerozaEngine.Texture2D::ClearRequestedMipmapLevel", Entry(&Texture2D_ClearRequestedMipmapLevel)},
    {"ZerozaEngine.Texture2D::IsRequestedMipmapLevelLoaded", Entry(&Texture2D_IsRequestedMipmapLevelLoaded)},
    {"ZerozaEngine.Texture2D::ClearMinimumMipmapLevel", Entry(&Texture2D_ClearMinimumMipmapLevel)},
};
}
