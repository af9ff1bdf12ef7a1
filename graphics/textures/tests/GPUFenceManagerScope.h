#pragma once
// Gives a test the fence pool the device would create, when none exists yet.

#include "graphics/textures/GPUFenceManager.h"

class GPUFenceManagerScope
{
public:
    GPUFenceManagerScope() : m_Owned(GPUFenceManager::Get() == nullptr) { GPUFenceManager::Create(); }
    ~GPUFenceManagerScope()
    {
        if (m_Owned)
            GPUFenceManager::Destroy();
    }
    GPUFenceManagerScope(const GPUFenceManagerScope&) = delete;
    GPUFenceManagerScope& operator=(const GPUFenceManagerScope&) = delete;

    GPUFenceManager& Manager() const { return *GPUFenceManager::Get(); }

private:
    bool m_Owned;
};
