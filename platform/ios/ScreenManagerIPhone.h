#pragma once
// The screen manager over the player layer's screen state and the main screen.

#include "platform/ios/ScreenManager.h"

class ScreenManagerIPhone : public ScreenManager
{
public:
    ScreenManagerIPhone() = default;

    // The request is kept in the orientation the player reports.
    void SetResolution(int32_t width, int32_t height, int32_t fullScreenMode, int32_t refreshRate) override;
    bool ApplyResolution(int32_t width, int32_t height, int32_t fullScreenMode, int32_t refreshRate) override;
    void ActivateDisplay(int32_t index) override;
    ScreenResolution GetDisplayResolution() override;
    ScreenResolution GetCurrentResolution() override;
    float GetBrightness() override;
    void SetBrightness(float brightness) override;
    // -2 while the idle timer may dim the screen, else -1.
    int32_t GetSleepTimeout() override;
    // -1 keeps the screen awake.
    void SetSleepTimeout(int32_t timeout) override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    ScreenRect GetSafeArea() override;
    void GetCutouts(dynamic_array<ScreenRect>& cutouts) override;
    float GetDPI() override;
    // Upside down falls back to portrait on devices without it; 5 asks for autorotation.
    void RequestOrientation(int32_t orientation) override;
    int32_t GetScreenOrientation() override;
    // The view decides the orientation; the engine may not.
    void SetScreenOrientation(int32_t orientation) override;
    void SetOrientationEnabled(int32_t bits, bool enabled) override;

    // In system pixels of the current orientation.
    void SetCutouts(const dynamic_array<ScreenRect>& cutouts);
    // The player's default orientation becomes the first request.
    void ApplyDefaultOrientation();

private:
    dynamic_array<ScreenRect> m_Cutouts{MemLabelId::DynamicArray};
};
