/*
 * Holds one pair of scale factors and a sorted list of surface pointers, and keeps the device in
 * step with both. A new pair passes through ResizeBuffers, which filters it, stores it, resizes
 * the listed surfaces and then publishes a record to the device. Surfaces joining while the scale
 * is not 1 are resized on entry, so the list and the current pair agree. The pointers are not
 * owned, so a surface must be unregistered before it is destroyed.
 */
#include "graphics/device/ScalableBufferManager.h"

#include <algorithm>
#include <cmath>

#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "objects/settings/QualitySettings.h"

namespace
{
// Reports 0 when the quality settings do not exist, which lets the constructor publish without
// them.
int32_t CurrentVSyncCount()
{
    const QualitySettings* quality = GetQualitySettingsPtr();
    return quality != nullptr ? quality->GetCurrent().vSyncCount : 0;
}

void ResizeOnDevice(RenderSurfaceBase* surface, float widthScale, float heightScale)
{
    if (GfxDevice* device = GetGfxDevice())
        device->ResizeRenderSurface(surface, widthScale, heightScale);
}
}  // namespace

ScalableBufferManager::ScalableBufferManager() { PublishScale(); }

void ScalableBufferManager::PublishScale()
{
    // Slots are reused in the order 0, 1, 2, 0, so the fourth publish overwrites the first record.
    DynamicResolutionParams& record = m_Ring[m_RingIndex];
    record = DynamicResolutionParams{m_WidthScale, m_HeightScale, CurrentVSyncCount()};
    m_RingIndex = (m_RingIndex + 1) % 3;
    if (GfxDevice* device = GetGfxDevice())
        device->UpdateDynamicResolutionScale(record);
}

void ScalableBufferManager::RegisterSurface(RenderSurfaceBase* surface)
{
    // Finds the insertion point and detects a repeat in one search; inserting there keeps the
    // order the binary searches need.
    auto at = std::lower_bound(m_Surfaces.begin(), m_Surfaces.end(), surface);
    if (at != m_Surfaces.end() && *at == surface)
        return;
    m_Surfaces.insert(at, surface);
    if (m_WidthScale != 1.0f || m_HeightScale != 1.0f)
        ResizeOnDevice(surface, m_WidthScale, m_HeightScale);
}

void ScalableBufferManager::UnregisterSurface(RenderSurfaceBase* surface, bool restore)
{
    if (restore && (m_WidthScale != 1.0f || m_HeightScale != 1.0f))
        ResizeOnDevice(surface, 1.0f, 1.0f);
    auto at = std::lower_bound(m_Surfaces.begin(), m_Surfaces.end(), surface);
    if (at != m_Surfaces.end() && *at == surface)
        m_Surfaces.erase(at);
}

bool ScalableBufferManager::IsRegistered(const RenderSurfaceBase* surface) const
{
    return std::binary_search(m_Surfaces.begin(), m_Surfaces.end(), surface);
}

void ScalableBufferManager::ResizeBuffers(float widthScale, float heightScale)
{
    // A NaN factor passes the clamp and would size every surface from NaN.
    if (!GetGraphicsCaps().hasDynamicResolution || std::isnan(widthScale) || std::isnan(heightScale))
        return;
    // Clamping precedes the comparison, so a request of 2.0 while the scale is 1.0 becomes 1.0 and
    // causes no resize.
    widthScale = std::clamp(widthScale, 1e-6f, 1.0f);
    heightScale = std::clamp(heightScale, 1e-6f, 1.0f);
    if (widthScale == m_WidthScale && heightScale == m_HeightScale)
        return;
    // Stored before publishing, since PublishScale reads the members.
    m_WidthScale = widthScale;
    m_HeightScale = heightScale;
    for (RenderSurfaceBase* surface : m_Surfaces)
        ResizeOnDevice(surface, m_WidthScale, m_HeightScale);
    PublishScale();
}

ScalableBufferManager& GetScalableBufferManager()
{
    static ScalableBufferManager manager;
    return manager;
}

void EnsureScalableBufferManager() { GetScalableBufferManager(); }

bool FollowsDynamicScale(const RenderSurfaceBase& surface)
{
    // The opt-out flag counts only for depth: with both scale flags set, a colour surface follows
    // and a depth surface does not.
    if ((surface.flags & kSurfaceCreateNoTextures) || !(surface.flags & kSurfaceCreateDynamicScale))
        return false;
    return surface.colorSurface || !(surface.flags & kSurfaceCreateNoDynamicScale);
}
