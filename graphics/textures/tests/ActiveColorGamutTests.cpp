// The active colour gamut: the first of the player's gamuts this GPU and
// screen can show, computed at most once per frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/tests/MemoryTestSupport.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/ActiveColorGamut.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"
#include "scripting/playerloop/TimeManager.h"

namespace
{
bool s_ScreenP3 = false;
// The hook is a plain function without user data, so the answer it gives has to live in a
// file-level variable.
bool ScreenIsP3() { return s_ScreenP3; }

// Puts the settings, the screen hook and an empty cache in place for each test. The destructor
// undoes the shared state, and takes the settings out of the manager context before the member
// itself is destroyed.
class ActiveColorGamutTest : public testing::Test
{
protected:
    ActiveColorGamutTest()
    {
        GetColorGamutDisplayHooks().isMainScreenDisplayGamutP3 = ScreenIsP3;
        SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
        ResetActiveColorGamutCache();
    }
    ~ActiveColorGamutTest() override
    {
        SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);
        SetManagerInContext(ManagerContext::kTimeManager, nullptr);
        GetColorGamutDisplayHooks() = ColorGamutDisplayHooks();
        GetGraphicsCaps() = m_SavedCaps;
        ResetActiveColorGamutCache();
        s_ScreenP3 = false;
    }
    // Does not reset the cache; the one-frame test relies on that to see the old answer after a
    // change.
    void Show(bool wideGPU, bool screenP3)
    {
        GetGraphicsCaps().hasWideColorGamut = wideGPU;
        s_ScreenP3 = screenP3;
    }

    PlayerSettings settings{MemLabelId::Default};

private:
    // Initialised before the constructor body runs, so it holds the capabilities from before the
    // test changed them.
    GraphicsCaps m_SavedCaps = GetGraphicsCaps();
};

TEST_F(ActiveColorGamutTest, TheFirstUsableGamutOfThePlayersListWins)
{
    struct Case
    {
        std::vector<uint32_t> gamuts;
        bool wideGPU, screenP3;
        uint32_t active;
    };
    // Gamut 3 is usable only if both the GPU and the screen allow it, so {3, 0} yields 3 in the
    // second case and 0 in the first and third. {1, 3} passes over 1 and takes 3; a list with
    // nothing usable, or an empty one, gives 0.
    const Case cases[] = {
        {{3, 0}, true, false, 0},
        {{3, 0}, true, true, 3},
        {{3, 0}, false, true, 0},
        {{1, 3}, true, true, 3},
        {{1}, true, true, 0},
        {{}, true, true, 0},
    };
    for (const Case& c : cases)
    {
        ResetActiveColorGamutCache();
        settings.m_ColorGamuts.assign(c.gamuts.begin(), c.gamuts.end());
        Show(c.wideGPU, c.screenP3);
        EXPECT_EQ(GetActiveColorGamut(), c.active) << c.gamuts.size() << " gamuts, gpu " << c.wideGPU << " screen " << c.screenP3;
        EXPECT_EQ(IsActiveColorGamutP3(), c.active == 3);
    }
    SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);
    EXPECT_EQ(GetActiveColorGamut(), 0u) << "no player settings";
}

TEST_F(ActiveColorGamutTest, WithinOneFrameTheGamutIsComputedOnce)
{
    TimeManager time(MemLabelId::Default);
    SetManagerInContext(ManagerContext::kTimeManager, &time);
    settings.m_ColorGamuts = {3, 0};
    Show(true, true);
    EXPECT_EQ(GetActiveColorGamut(), 3u);
    // The screen no longer allows 3, but the cached answer holds until time.Update starts the next
    // frame.
    Show(true, false);
    EXPECT_EQ(GetActiveColorGamut(), 3u) << "the same frame";
    time.Update(1.0);
    EXPECT_EQ(GetActiveColorGamut(), 0u) << "the next frame";
}

TEST_F(ActiveColorGamutTest, WithoutADisplayLayerP3IsUnavailableAndThatIsSaidOnce)
{
    GetColorGamutDisplayHooks() = ColorGamutDisplayHooks();
    ClearLogMessageOnce();
    ConsoleCapture console;
    settings.m_ColorGamuts = {3, 0};
    Show(true, true);
    EXPECT_EQ(GetActiveColorGamut(), 0u);
    // Asks about gamut 3 a second time without a display hook, so the search below can tell one
    // message from two.
    EXPECT_FALSE(IsColorGamutUsable(3));
    const std::string& text = ConsoleCapture::Text();
    const std::string message = "no display layer reports the screen's gamut";
    const size_t first = text.find(message);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(message, first + 1), std::string::npos) << "logged once";
}
} // namespace
