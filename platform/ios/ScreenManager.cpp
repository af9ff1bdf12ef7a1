/*
 * Keeps the screen state shared by the engine and the platform: resolution, full-screen mode,
 * allowed orientations, cursor lock and display sizes. Resolution requests are only recorded, with
 * -1 meaning "not asked", and take effect when ApplyPendingResolution runs; SetFullScreen alone
 * applies at once. Cursor requests and suppressions meet in UpdateCursor, which calls the platform
 * only when the effective lock changes. One manager exists between CreateScreenManager and
 * DestroyScreenManager, and the free functions at the end cope with its absence.
 */
#include "platform/ios/ScreenManager.h"

#include <cmath>

#include "core/config/CommandLine.h"
#include "core/math/Rectf.h"
#include "core/memory/MemoryManager.h"
#include "graphics/textures/LowerResBlitTexture.h"
#include "objects/settings/PlayerSettings.h"
#include "platform/ios/DisplayList.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/ScreenManagerIPhone.h"
#include "scripting/input/InputManager.h"
#include "scripting/playerloop/PlayerLoopSteps.h"

namespace
{
ScreenManager* s_ScreenManager = nullptr;
// Hidden and never saved or unloaded with the scenes.
constexpr uint32_t kLowerResBlitTextureHideFlags = 61;

int32_t DefaultFullScreenMode()
{
    PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings ? settings->fullscreenMode : 1;
}
}  // namespace

void ScreenManager::SetResolution(int32_t width, int32_t height, int32_t fullScreenMode, int32_t refreshRate)
{
    m_PendingWidth = width;
    m_PendingHeight = height;
    m_PendingFullScreenMode = fullScreenMode;
    m_PendingRefreshRate = refreshRate;
}

// True means a request was handed to ApplyResolution, whose own result is not looked at. While the
// platform cannot apply, the request stays pending for a later call.
bool ScreenManager::ApplyPendingResolution()
{
    if (!CanApplyResolution())
        return false;
    if (m_PendingWidth == -1 && m_PendingHeight == -1 && m_PendingFullScreenMode == -1 && m_PendingRefreshRate == -1)
        return false;
    // Parts not asked for keep their current value: with only a width of 800 pending on a 1024 by
    // 768 screen, 800 by 768 is applied in the current mode with rate 0.
    const int32_t width = m_PendingWidth != -1 ? m_PendingWidth : GetWidth();
    const int32_t height = m_PendingHeight != -1 ? m_PendingHeight : GetHeight();
    const int32_t mode = m_PendingFullScreenMode != -1 ? m_PendingFullScreenMode : GetFullScreenMode();
    const int32_t rate = m_PendingRefreshRate != -1 ? m_PendingRefreshRate : 0;
    // Cleared before applying, so a request made while ApplyResolution runs is kept for the next
    // call instead of being wiped.
    m_PendingWidth = m_PendingHeight = m_PendingFullScreenMode = m_PendingRefreshRate = -1;
    ApplyResolution(width, height, mode, rate);
    return true;
}

void ScreenManager::SetFullScreen(bool fullScreen)
{
    if (fullScreen == IsFullScreen())
        return;
    int32_t mode = kFullScreenWindowed;
    // Settings that default to windowed would leave the screen windowed, so mode 1 stands in for
    // them.
    if (fullScreen)
        mode = DefaultFullScreenMode() == kFullScreenWindowed ? 1 : DefaultFullScreenMode();
    ApplyResolution(GetWidth(), GetHeight(), mode, 0);
}

// Changes nothing at this level and says so with false; a platform's manager does the real work.
bool ScreenManager::ApplyResolution(int32_t, int32_t, int32_t, int32_t)
{
    return false;
}

void ScreenManager::SetPointerInside(bool inside)
{
    m_PointerInside = inside;
    // The visibility held before the call is put back after ShowCursor, so a pointer crossing the
    // screen's edge does not overwrite it.
    const bool cursorVisible = m_CursorVisible;
    ShowCursor(CursorCanShow() && m_RequestedLockMode != 1);
    m_CursorVisible = cursorVisible;
}

ScreenRect ScreenManager::GetSafeArea()
{
    return {0, 0, float(GetWidth()), float(GetHeight())};
}

// Fills in all four pending values, so the next ApplyPendingResolution applies even when nothing
// differs from the current screen. Values already pending win over the current ones.
void ScreenManager::ReissueResolution()
{
    SetResolution(m_PendingWidth != -1 ? m_PendingWidth : GetWidth(), m_PendingHeight != -1 ? m_PendingHeight : GetHeight(),
                  m_PendingFullScreenMode != -1 ? m_PendingFullScreenMode : GetFullScreenMode(),
                  m_PendingRefreshRate != -1 ? m_PendingRefreshRate : 0);
}

void ScreenManager::SetOrientationEnabled(int32_t bits, bool enabled)
{
    m_EnabledOrientations = enabled ? (m_EnabledOrientations | bits) : (m_EnabledOrientations & ~bits);
}

void ScreenManager::SetFullScreenFlag(bool fullScreen)
{
    // A pending mode counts as the current one, so two calls before the next apply build on each
    // other: off then on ends in full screen.
    const int32_t current = m_PendingFullScreenMode != -1 ? m_PendingFullScreenMode : GetFullScreenMode();
    const bool isFullScreenMode = current >= -1 && current <= 2;
    if (!isFullScreenMode && fullScreen)
        m_PendingFullScreenMode = DefaultFullScreenMode() < kFullScreenWindowed ? DefaultFullScreenMode() : 1;
    else if (isFullScreenMode && !fullScreen)
        m_PendingFullScreenMode = kFullScreenWindowed;
}

void ScreenManager::SetFullScreenModeValue(int32_t mode)
{
    if (GetFullScreenMode() != mode)
        m_PendingFullScreenMode = mode;
}

void ScreenManager::SetCursorLockMode(int32_t mode)
{
    m_RequestedLockMode = IsBatchMode() ? 0 : mode;
    UpdateCursor();
}

// Each bit is a separate hold on the lock. With bits 1 and 2 set, clearing 1 leaves 2, and the
// cursor stays unlocked until that is cleared too.
void ScreenManager::SetLockSuppression(bool clear, int32_t bits)
{
    m_LockSuppression = clear ? (m_LockSuppression & ~bits) : (m_LockSuppression | bits);
    UpdateCursor();
}

// Suppression makes the effective mode 0 but leaves the requested one untouched, so the lock comes
// back by itself when the last bit is cleared.
void ScreenManager::UpdateCursor()
{
    const int32_t effective = m_LockSuppression != 0 ? 0 : m_RequestedLockMode;
    // With the lock handled elsewhere, a wanted lock is not applied here; releasing one still goes
    // on below.
    if (CursorLockHandled() && m_LockSuppression == 0 && m_RequestedLockMode != 0)
        return;
    if (effective == m_AppliedLockMode)
        return;
    m_AppliedLockMode = effective;
    ApplyCursorLock(effective);
    // Whether the cursor shows depends on the lock mode too, so it is worked out again with the
    // pointer where it was.
    SetPointerInside(m_PointerInside);
}

void ScreenManager::ApplyPlayerOrientationSettings()
{
    PlayerSettings* settings = GetPlayerSettingsPtr();
    if (settings == nullptr)
        return;
    // The order must match the index of GetAutorotationSetting: entry 2 is landscape right and
    // entry 3 landscape left.
    static constexpr int32_t kBitsInSettingsOrder[PlayerSettings::kAutorotationCount] = {
        kOrientationBitPortrait, kOrientationBitPortraitUpsideDown, kOrientationBitLandscapeRight,
        kOrientationBitLandscapeLeft};
    // Each orientation is set or cleared, so one that the settings disallow is removed even if it
    // was enabled before.
    for (int32_t index = 0; index < PlayerSettings::kAutorotationCount; ++index)
        SetOrientationEnabled(kBitsInSettingsOrder[index], settings->GetAutorotationSetting(index));
}

void ScreenManager::UpdatePointerInside()
{
    InputManager* input = GetInputManagerPtr();
    if (input == nullptr)
        return;
    const Vector2f pointer = input->GetMousePosition();
    // The far edges are outside: on a screen 100 wide, x = 99 is inside and x = 100 is not.
    SetPointerInside(pointer.x >= 0 && pointer.y >= 0 && pointer.x < float(GetWidth()) && pointer.y < float(GetHeight()));
}

void ScreenManager::GetDisplaySize(int32_t index, float& width, float& height)
{
    int32_t displayWidth = 0, displayHeight = 0;
    // The main display, any index below it or past the list, and an entry whose size cannot be
    // read all answer with the screen's own size, so the caller gets a size for every index.
    if (index <= GetMainDisplayIndex() || index >= GetDisplayCount() ||
        !GetDisplayListEntrySize(index, displayWidth, displayHeight))
    {
        displayWidth = GetWidth();
        displayHeight = GetHeight();
    }
    width = float(displayWidth);
    height = float(displayHeight);
}

LowerResBlitTexture* ScreenManager::GetLowerResBlitTexture(MemLabelId label)
{
    // Held by instance ID, not by pointer: a texture destroyed elsewhere is then no longer found,
    // and a new one is made. ID 0 means none was made yet.
    if (Object* existing = m_LowerResBlitTextureID != 0 ? Object::IDToPointer(m_LowerResBlitTextureID) : nullptr)
        return static_cast<LowerResBlitTexture*>(existing);
    Object* texture = Object::CreateOfType(LowerResBlitTexture::GetTypeInfo(), &LowerResBlitTexture::GetTypeInfo(), 0, label,
                                           kCreateObjectDefault);
    if (texture == nullptr)
        return nullptr;
    // An object made from code has to go through the same reset and awake steps as a loaded one
    // before it is used.
    texture->Reset();
    texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    texture->SetHideFlags(kLowerResBlitTextureHideFlags);
    m_LowerResBlitTextureID = texture->GetInstanceID();
    return static_cast<LowerResBlitTexture*>(texture);
}

namespace
{
void ProcessMouseInWindow()
{
    // The manager is checked at each run because the registered step does not depend on one having
    // been created.
    if (!IsBatchMode() && s_ScreenManager != nullptr)
        s_ScreenManager->UpdatePointerInside();
}
}  // namespace

void RegisterScreenPlayerLoopSteps()
{
    RegisterPlayerLoopStep(kPlayerLoopStep_EarlyUpdate_ProcessMouseInWindow, &ProcessMouseInWindow);
}

ScreenManager* GetScreenManagerPtr()
{
    return s_ScreenManager;
}

// False leaves the rectangle untouched. Otherwise it starts at 0, 0, whatever the display's place
// among the others.
bool GetScreenDisplayRect(int32_t displayIndex, Rectf& rect)
{
    if (s_ScreenManager == nullptr)
        return false;
    rect.x = rect.y = 0;
    s_ScreenManager->GetDisplaySize(displayIndex, rect.width, rect.height);
    return true;
}

void CreateScreenManager()
{
    // A second call keeps the existing manager and its pending requests.
    if (s_ScreenManager == nullptr)
        s_ScreenManager = VISTREL_NEW(ScreenManagerIPhone, MemLabelId::Default)();
}

void DestroyScreenManager()
{
    VISTREL_DELETE(s_ScreenManager, MemLabelId::Default);
    // Reset so that the accessors answer null afterwards and CreateScreenManager can make a new
    // one.
    s_ScreenManager = nullptr;
}
