// The internal calls of the managed Texture class, declared for the runtime's
// start-up to hand over.
#include <iterator>

#include "core/scripting/ScriptingWrapperLayout.h"
#include "graphics/textures/Texture.h"
#include "scripting/runtime/InternalCallRegistration.h"
#include "sdk/runtime/Embedding.h"

namespace
{
// Two consecutive floats, the layout in which a texel size is written through the caller's
// pointer.
struct Vector2Value
{
    float x, y;
};

// The receiver's native texture; a null receiver or one whose native object is gone
// raises NullReferenceException with an empty message instead of running the call.
Texture& Self(ScriptingObjectPtr self)
{
    // Looked up anew on each call, since the native object can go away while its managed wrapper
    // lives on.
    void* native = GetCachedPtrFromScriptingWrapper(self);
    // The dereference below relies on control not coming back from here, so the functions that use
    // Self need no null check of their own.
    if (native == nullptr)
        brelt_raise_exception(brelt_exception_from_name_msg(brelt_get_corlib(), "System", "NullReferenceException", ""));
    // A cast from void adjusts no address, so the pointer kept in the wrapper must be valid as a
    // Texture pointer just as it stands.
    return *static_cast<Texture*>(native);
}

// The instance calls from here on share one shape: resolve the receiver through Self, then forward
// to the Texture method. Modes, levels and biases go through as they come, with no range check at
// this layer.
int32_t GetMipmapCount(ScriptingObjectPtr self) { return Self(self).GetMipmapCount(); }
int32_t GetScriptWidth(ScriptingObjectPtr self) { return Self(self).GetScriptWidth(); }
int32_t GetScriptHeight(ScriptingObjectPtr self) { return Self(self).GetScriptHeight(); }
int32_t GetDimension(ScriptingObjectPtr self) { return Self(self).GetDimension(); }
bool GetIsReadable(ScriptingObjectPtr self) { return Self(self).IsReadable(); }
// Also registered as the getter of the single wrapMode property, which therefore reports the U
// axis even when V and W differ: with U clamped and V repeating it returns 1.
int32_t GetWrapModeU(ScriptingObjectPtr self) { return Self(self).GetWrapModeU(); }
int32_t GetWrapModeV(ScriptingObjectPtr self) { return Self(self).GetWrapModeV(); }
int32_t GetWrapModeW(ScriptingObjectPtr self) { return Self(self).GetWrapModeW(); }
void SetWrapMode(ScriptingObjectPtr self, int32_t mode) { Self(self).SetWrapMode(mode); }
void SetWrapModeU(ScriptingObjectPtr self, int32_t mode) { Self(self).SetWrapModeU(mode); }
void SetWrapModeV(ScriptingObjectPtr self, int32_t mode) { Self(self).SetWrapModeV(mode); }
void SetWrapModeW(ScriptingObjectPtr self, int32_t mode) { Self(self).SetWrapModeW(mode); }
int32_t GetFilterMode(ScriptingObjectPtr self) { return Self(self).GetFilterMode(); }
void SetFilterMode(ScriptingObjectPtr self, int32_t mode) { Self(self).SetFilterMode(mode); }
int32_t GetAnisoLevel(ScriptingObjectPtr self) { return Self(self).GetAnisoLevel(); }
void SetAnisoLevel(ScriptingObjectPtr self, int32_t level) { Self(self).SetAnisoLevel(level); }
float GetMipMapBias(ScriptingObjectPtr self) { return Self(self).GetMipMapBias(); }
void SetMipMapBias(ScriptingObjectPtr self, float bias) { Self(self).SetMipMapBias(bias); }
// The result goes back through a pointer, not as a return value. Self runs before the write, so a
// call that raises leaves the caller's value untouched.
void GetTexelSize(ScriptingObjectPtr self, Vector2Value* size)
{
    const Texture& texture = Self(self);
    *size = {texture.GetTexelSizeX(), texture.GetTexelSizeY()};
}
void* GetNativeTexturePtr(ScriptingObjectPtr self) { return Self(self).GetNativeTexturePtr(); }
uint32_t GetUpdateCount(ScriptingObjectPtr self) { return Self(self).GetUpdateCount(); }
void IncrementUpdateCount(ScriptingObjectPtr self) { Self(self).IncrementUpdateCount(); }
int32_t GetActiveTextureColorSpace(ScriptingObjectPtr self) { return Self(self).GetActiveTextureColorSpace(); }
// The managed element argument selects nothing: every element of a level has one size.
uint64_t GetPixelDataSize(ScriptingObjectPtr self, int32_t mip, int32_t) { return Self(self).GetPixelDataSize(mip); }
// As with the size, the unnamed third parameter has to stay: it keeps the signature in step with
// the managed declaration, which passes an element.
uint64_t GetPixelDataOffset(ScriptingObjectPtr self, int32_t mip, int32_t) { return Self(self).GetPixelDataOffset(mip); }
// The calls from here to the end take no receiver. They go to static functions of Texture, so Self
// and its exception play no part.
int32_t GetMasterTextureLimit() { return Texture::GetMasterTextureLimit(); }
// Passes true like the quality-level hook does, so a limit changed from a script reloads the
// loaded textures in the same way.
void SetMasterTextureLimit(int32_t limit) { Texture::SetMasterTextureLimit(limit, true); }
int32_t GetAnisotropicFiltering() { return Texture::GetAnisotropicFilteringMode(); }
void SetAnisotropicFiltering(int32_t mode) { Texture::SetAnisotropicFilteringMode(mode, false); }
void SetGlobalAnisotropicFilteringLimits(int32_t minimum, int32_t maximum) { Texture::SetGlobalAnisotropicFilteringLimits(minimum, maximum); }

// Adjacent literals are joined at compile time, so the name must be a string literal:
// get_isReadable becomes ZerozaEngine.Texture::get_isReadable. The cast drops the function's type,
// so the compiler cannot notice a signature that differs from the managed one.
#define TEXTURE_CALL(name, function) {"ZerozaEngine.Texture::" name, reinterpret_cast<const void*>(&function)}
// Each row pairs a managed name with the function behind it. The C++ names are free to differ, and
// one function may serve two rows, as GetWrapModeU does. When a function's parameters change, the
// managed declaration must change with it.
ScriptingInternalCall gCalls[] = {
    TEXTURE_CALL("get_mipmapCount", GetMipmapCount),
    TEXTURE_CALL("GetScriptWidth", GetScriptWidth),
    TEXTURE_CALL("GetScriptHeight", GetScriptHeight),
    TEXTURE_CALL("GetDimension", GetDimension),
    TEXTURE_CALL("get_isReadable", GetIsReadable),
    TEXTURE_CALL("get_wrapMode", GetWrapModeU),
    TEXTURE_CALL("set_wrapMode", SetWrapMode),
    TEXTURE_CALL("get_wrapModeU", GetWrapModeU),
    TEXTURE_CALL("set_wrapModeU", SetWrapModeU),
    TEXTURE_CALL("get_wrapModeV", GetWrapModeV),
    TEXTURE_CALL("set_wrapModeV", SetWrapModeV),
    TEXTURE_CALL("get_wrapModeW", GetWrapModeW),
    TEXTURE_CALL("set_wrapModeW", SetWrapModeW),
    TEXTURE_CALL("get_filterMode", GetFilterMode),
    TEXTURE_CALL("set_filterMode", SetFilterMode),
    TEXTURE_CALL("get_anisoLevel", GetAnisoLevel),
    TEXTURE_CALL("set_anisoLevel", SetAnisoLevel),
    TEXTURE_CALL("get_mipMapBias", GetMipMapBias),
    TEXTURE_CALL("set_mipMapBias", SetMipMapBias),
    TEXTURE_CALL("get_texelSize_Injected", GetTexelSize),
    TEXTURE_CALL("GetNativeTexturePtr", GetNativeTexturePtr),
    TEXTURE_CALL("get_updateCount", GetUpdateCount),
    TEXTURE_CALL("IncrementUpdateCount", IncrementUpdateCount),
    TEXTURE_CALL("Internal_GetActiveTextureColorSpace", GetActiveTextureColorSpace),
    TEXTURE_CALL("GetPixelDataSize", GetPixelDataSize),
    TEXTURE_CALL("GetPixelDataOffset", GetPixelDataOffset),
    TEXTURE_CALL("get_masterTextureLimit", GetMasterTextureLimit),
    TEXTURE_CALL("set_masterTextureLimit", SetMasterTextureLimit),
    TEXTURE_CALL("get_anisotropicFiltering", GetAnisotropicFiltering),
    TEXTURE_CALL("set_anisotropicFiltering", SetAnisotropicFiltering),
    TEXTURE_CALL("SetGlobalAnisotropicFilteringLimits", SetGlobalAnisotropicFilteringLimits),
};
#undef TEXTURE_CALL
} // namespace
