/*
 * Borrows one or two temporary textures from the render buffer manager and hands them back on
 * Release or destruction. The m_Allocated flag, not the texture pointers, decides what is legal:
 * Allocate and Release must alternate, and a call out of turn logs an error and changes nothing.
 */
#include "rendering/renderers/StereoRenderTexture.h"

#include "core/log/Log.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderTextureDescriptor.h"

namespace
{
    // The descriptor's stereo usage: 1 asks for one texture per eye; 3 leaves
    // it to the XR device, and none is ever registered, so one texture serves.
    constexpr int32_t kStereoUsageTexturePerEye = 1;
}

StereoRenderTexture::~StereoRenderTexture()
{
    if (m_Allocated != 0)
        Release();
}

void StereoRenderTexture::Allocate(const RenderTextureDescriptor& descriptor)
{
    if (m_Allocated != 0)
    {
        LogFormat(kLogError, "StereoRenderTexture already allocated.");
        return;
    }
    // Set before the manager is looked up: with no manager the object counts as allocated while
    // IsEmpty() is true, and it still needs a Release before the next Allocate.
    m_Allocated = 1;
    RenderBufferManager* buffers = GetRenderBufferManager();
    if (buffers == nullptr)
        return;
    m_First = buffers->GetTempBuffer(descriptor);
    m_Second = descriptor.vrUsage == kStereoUsageTexturePerEye ? buffers->GetTempBuffer(descriptor) : nullptr;
}

void StereoRenderTexture::Release()
{
    if (m_Allocated == 0)
    {
        LogFormat(kLogError, "Can't release a temp StereoRenderTexture that is not allocated.");
        return;
    }
    if (RenderBufferManager* buffers = GetRenderBufferManager())
    {
        for (RenderTexture* texture : { m_First, m_Second })
        {
            if (texture != nullptr)
                buffers->ReleaseTempBuffer(texture);
        }
    }
    m_First = m_Second = nullptr;
    m_Allocated = 0;
}
