#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "core/math/Rectf.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/textures/RenderTextureDescriptor.h"

class RenderTexture;
struct RenderSurfaceBase;

// What a grab needs of the camera rendering the pass. Cameras live above
// graphics, so the camera code fills this record instead of passing itself.
struct GrabCameraView
{
    Rectf pixelRect;
    // The viewport in pixels of the camera's target.
    Rectf viewportPixels;
    GraphicsFormat defaultTargetFormat = 0;
    // The camera allows dynamic resolution and the device supports it.
    bool dynamicallyScalable = false;
    // Rendering both eyes of a VR device into one target.
    bool stereoForVR = false;
    // The camera's target texture size; 0 without a target texture.
    int32_t targetWidth = 0;
    int32_t targetHeight = 0;
};

// Filled by the camera code: the current camera, false when there is none.
struct GrabPassHooks
{
    bool (*describeCurrentCamera)(GrabCameraView& out) = nullptr;
};
GrabPassHooks& GetGrabPassHooks();

enum GrabPassEntryFlags : uint8_t
{
    kGrabEntryUnnamed = 1 << 0,
    // Grabbed this loop, or reused from an earlier grab of the frame.
    kGrabEntryGrabbed = 1 << 1,
};

// One grab texture of a render loop: its texture property, ready to copy into a
// draw's sheet, and where to copy the pixels to.
struct GrabPassEntry
{
    explicit GrabPassEntry(MemLabelId label) : sheet(label) {}

    ShaderPropertySheet sheet;
    RenderSurfaceBase* surface = nullptr;
    RenderTextureDescriptor descriptor{};
    RectInt rect;
    uint8_t flags = 0;
};

// The grab entries of one forward render loop, by grab texture name.
class GrabPassLoopCache
{
public:
    explicit GrabPassLoopCache(MemLabelId label) : m_Label(label) {}
    GrabPassEntry* Find(FastPropertyName name);
    GrabPassEntry& Add(FastPropertyName name);

private:
    MemLabelId m_Label;
    std::unordered_map<int32_t, std::unique_ptr<GrabPassEntry>> m_Entries;
};

// Grab passes copy the current target into a pooled texture and publish it as a
// texture property: unnamed ones as "_GrabTexture", anew every time; named ones
// once per frame under their name, until ReleaseTextures.
namespace GrabPass
{
    FastPropertyName GetGrabTextureName();
    // A pass's texture name, or "_GrabTexture" for a pass without one (-1).
    FastPropertyName GetGrabName(FastPropertyName passTextureName);

    RenderTextureDescriptor MakeTextureDesc(const GrabCameraView& camera);
    // Null when the pool gives no texture; `reused` tells a named texture grabbed earlier this frame.
    RenderTexture* GetGrabTexture(const GrabCameraView& camera, FastPropertyName name, bool unnamed, bool grabNow, bool& reused);
    // Readies the pass's grab for a render loop and publishes its texture in the
    // global sheet; false when no texture with a colour surface could be had.
    bool PrepareForLoop(GrabPassLoopCache& cache, FastPropertyName passTextureName, const GrabCameraView& camera);
    // Copies the pixels unless a named grab has them already, then sets the texture in `target`.
    void ApplyPrepared(FastPropertyName grabName, ShaderPropertySheet& target, GrabPassLoopCache& cache);
    // Outside a render loop: grabs at once for the current camera (none: nothing).
    void GrabNow(FastPropertyName grabName, ShaderPropertySheet& target);

    // Returns every grab texture to the pool (a camera's loop context is released).
    void ReleaseTextures();
    // Graphics shutdown: forgets the textures without touching the pool.
    void ForgetTextures();
}
