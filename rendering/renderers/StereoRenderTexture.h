#pragma once

#include <cstdint>

class RenderTexture;
struct RenderTextureDescriptor;

// A temporary render target for one or both eyes, taken from the temporary
// pool and given back: one texture shared by both eyes, or one per eye.
class StereoRenderTexture
{
public:
    StereoRenderTexture() = default;
    ~StereoRenderTexture();
    StereoRenderTexture(const StereoRenderTexture&) = delete;
    StereoRenderTexture& operator=(const StereoRenderTexture&) = delete;

    void Allocate(const RenderTextureDescriptor& descriptor);
    void Release();
    bool IsEmpty() const { return m_First == nullptr; }
    bool IsAllocated() const { return m_Allocated != 0; }
    // Eye 1 reads the second texture when there is one; every other eye the first.
    RenderTexture* GetTexture(int32_t eye) const { return eye == 1 && m_Second != nullptr ? m_Second : m_First; }

private:
    RenderTexture* m_First = nullptr;
    RenderTexture* m_Second = nullptr;
    uint8_t m_Allocated = 0;
};
