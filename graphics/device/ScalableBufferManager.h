#pragma once
// Dynamic resolution: scripts set a width and a height scale factor, and every
// render surface that follows the scale is resized on the device. The device
// hears of each new scale so that frame timing can report it.

#include <cstdint>
#include <vector>

struct RenderSurfaceBase;

// A scale change as the device receives it; the manager keeps the last three
// so a record stays valid while the device may still read it.
struct DynamicResolutionParams
{
    float widthScale = 1.0f;
    float heightScale = 1.0f;
    int32_t vSyncCount = 0;
};

class ScalableBufferManager
{
public:
    ScalableBufferManager();

    float GetWidthScaleFactor() const { return m_WidthScale; }
    float GetHeightScaleFactor() const { return m_HeightScale; }
    // A surface follows the scale from creation to destruction; registering
    // resizes it at once when the scale is not 1.
    void RegisterSurface(RenderSurfaceBase* surface);
    // `restore` gives the surface its full size back first.
    void UnregisterSurface(RenderSurfaceBase* surface, bool restore);
    bool IsRegistered(const RenderSurfaceBase* surface) const;
    // Factors are clamped to [1e-6, 1]; a new pair resizes every registered
    // surface. Nothing on devices without dynamic resolution.
    void ResizeBuffers(float widthScale, float heightScale);

private:
    void PublishScale();

    float m_WidthScale = 1.0f;
    float m_HeightScale = 1.0f;
    // Sorted by address, no repeats.
    std::vector<RenderSurfaceBase*> m_Surfaces;
    DynamicResolutionParams m_Ring[3];
    int32_t m_RingIndex = 0;
};

// Made on first use; lives until the process exits.
ScalableBufferManager& GetScalableBufferManager();
// Engine start-up makes the manager once, right after printing the engine version.
void EnsureScalableBufferManager();
// Whether a surface follows the scale: it has textures and asks to, and a
// depth surface has not opted out.
bool FollowsDynamicScale(const RenderSurfaceBase& surface);
