#pragma once
// The engine's interface to the screen: rendering size, resolution requests,
// full-screen mode, orientations, safe area, cutouts, brightness, sleep
// timeout and cursor state. One global instance, made at engine start.

#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/strings/DynamicArray.h"
#include "graphics/device/HDROutputSettings.h"

class LowerResBlitTexture;
struct Rectf;

struct ScreenRect
{
    float x, y, width, height;
};

struct ScreenResolution
{
    int32_t width, height, refreshRate;
};

// Orientation bits of the enabled set.
enum ScreenOrientationBits : int32_t
{
    kOrientationBitPortrait = 1,
    kOrientationBitPortraitUpsideDown = 2,
    kOrientationBitLandscapeLeft = 4,
    kOrientationBitLandscapeRight = 8,
};

constexpr int32_t kFullScreenWindowed = 3;
constexpr int32_t kOrientationAutorotation = 5;

class ScreenManager
{
public:
    ScreenManager() = default;
    virtual ~ScreenManager() = default;
    ScreenManager(const ScreenManager&) = delete;
    ScreenManager& operator=(const ScreenManager&) = delete;

    // Stored as pending until ApplyPendingResolution.
    virtual void SetResolution(int32_t width, int32_t height, int32_t fullScreenMode, int32_t refreshRate);
    // False when nothing is pending or resolutions cannot be applied now.
    virtual bool ApplyPendingResolution();
    virtual bool CanApplyResolution() { return true; }
    virtual void SetFullScreen(bool fullScreen);
    virtual bool ApplyResolution(int32_t width, int32_t height, int32_t fullScreenMode, int32_t refreshRate);
    virtual void ActivateDisplay(int32_t index) { (void)index; }
    virtual ScreenResolution GetDisplayResolution() { return GetCurrentResolution(); }
    virtual ScreenResolution GetCurrentResolution() { return {GetWidth(), GetHeight(), 0}; }
    virtual float GetBrightness() { return 1.0f; }
    virtual void SetBrightness(float brightness) { (void)brightness; }
    virtual bool CursorCanShow() { return true; }
    virtual void ShowCursor(bool show) { (void)show; }
    virtual bool CursorLockHandled() { return false; }
    virtual int32_t GetSleepTimeout() { return -1; }
    virtual void SetSleepTimeout(int32_t timeout) { (void)timeout; }
    bool IsPointerInside() const { return m_PointerInside; }
    void SetPointerInside(bool inside);
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    // In rendering pixels.
    virtual ScreenRect GetSafeArea();
    virtual void GetCutouts(dynamic_array<ScreenRect>& cutouts) { cutouts.clear(); }
    // Sets the pending values again, completing them from the current ones.
    void ReissueResolution();
    virtual float GetDPI() { return 0; }
    bool IsFullScreen() const { return m_FullScreenMode >= -1 && m_FullScreenMode <= 2; }
    int32_t GetFullScreenMode() const { return m_FullScreenMode; }
    virtual void RequestOrientation(int32_t orientation) { m_RequestedOrientation = orientation; }
    virtual int32_t GetScreenOrientation() { return m_ScreenOrientation; }
    virtual void SetScreenOrientation(int32_t orientation) { m_ScreenOrientation = orientation; }
    virtual void SetOrientationEnabled(int32_t bits, bool enabled);
    int32_t GetEnabledOrientations() const { return m_EnabledOrientations; }
    virtual void ApplyCursorLock(int32_t mode) { (void)mode; }

    void SetFullScreenFlag(bool fullScreen);
    void SetFullScreenModeValue(int32_t mode);
    void SetCursorLockMode(int32_t mode);
    void SetLockSuppression(bool clear, int32_t bits);
    int32_t GetRequestedOrientationOfBase() const { return m_RequestedOrientation; }

    // The player's autorotation settings give the enabled orientations.
    void ApplyPlayerOrientationSettings();

    // A step of the player loop: whether the input manager's pointer is on the screen.
    void UpdatePointerInside();
    // The screen's size for the main display and unknown indices, else the size
    // the display was activated with.
    void GetDisplaySize(int32_t index, float& width, float& height);
    // The texture back-buffer resolves go through, made on first use.
    LowerResBlitTexture* GetLowerResBlitTexture(MemLabelId label = MemLabelId::Texture);
    HDROutputSettings& GetHDROutputSettings() { return m_HDROutputSettings; }

protected:
    void SetFullScreenModeField(int32_t mode) { m_FullScreenMode = mode; }

private:
    void UpdateCursor();

    int32_t m_PendingWidth = -1;
    int32_t m_PendingHeight = -1;
    int32_t m_PendingFullScreenMode = -1;
    int32_t m_PendingRefreshRate = -1;
    int32_t m_RequestedLockMode = 0;
    int32_t m_AppliedLockMode = 0;
    int32_t m_LockSuppression = 0;
    bool m_CursorVisible = true;
    bool m_PointerInside = false;
    int32_t m_FullScreenMode = -1;
    int32_t m_EnabledOrientations = 0;
    int32_t m_ScreenOrientation = 1;
    int32_t m_RequestedOrientation = 0;
    HDROutputSettings m_HDROutputSettings;
    // By id: objects are destroyed behind the screen manager's back at clean-up.
    int32_t m_LowerResBlitTextureID = 0;
};

ScreenManager* GetScreenManagerPtr();
// The display's rectangle in pixels at the origin, as the render-state helpers
// read it; false while no screen manager exists.
bool GetScreenDisplayRect(int32_t displayIndex, Rectf& rect);
// Fills the player-loop step that follows the pointer.
void RegisterScreenPlayerLoopSteps();
// For the engine's start-up and shutdown.
void CreateScreenManager();
void DestroyScreenManager();
