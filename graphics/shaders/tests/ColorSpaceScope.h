#pragma once

#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"

// Installs player settings with the given colour space (-1: no player settings)
// for the scope of a test.
class ColorSpaceScope
{
public:
    explicit ColorSpaceScope(int32_t colorSpace)
        : m_Settings(MemLabelId::Default)
        , m_Saved(ManagerContextTryGet(ManagerContext::kPlayerSettings))
    {
        m_Settings.m_ActiveColorSpace = colorSpace;
        SetManagerInContext(ManagerContext::kPlayerSettings, colorSpace < 0 ? nullptr : &m_Settings);
    }
    ~ColorSpaceScope() { SetManagerInContext(ManagerContext::kPlayerSettings, m_Saved); }
    ColorSpaceScope(const ColorSpaceScope&) = delete;
    ColorSpaceScope& operator=(const ColorSpaceScope&) = delete;

private:
    PlayerSettings m_Settings;
    Object* m_Saved;
};
