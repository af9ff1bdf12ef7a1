// The internal calls that show Game Center's achievements and leaderboards.
#include <memory>
#include <string>

#include "bindings/frame/WrapperFrame.h"
#include "core/scripting/InternalCallDeclaration.h"
#include "platform/ios/GameCenterCallbacks.h"
#include "platform/ios/GameCenterState.h"
#include "platform/ios/PlayerEntry.h"
#include "sdk/apple/gamekit/GKGameCenterViewController.h"

namespace
{
// One shared wrapper per kind of view, released when its view finishes.
class GameCenterViewWrapper : public GKGameCenterControllerDelegate
{
public:
    // The slot is the static pointer that owns this wrapper. It is kept by reference so that the
    // wrapper can release itself when its view finishes.
    explicit GameCenterViewWrapper(std::shared_ptr<GameCenterViewWrapper>& slot) : m_Slot(slot) {}

    void Show(GKGameCenterViewControllerState state, const std::string& identifier, int32_t timeScope)
    {
        // Each call builds a new controller, replacing the one from an earlier Show on the same
        // wrapper.
        m_Controller = std::make_shared<GKGameCenterViewController>();
        m_Controller->gameCenterDelegate = this;
        m_Controller->viewState = state;
        // Without an identifier the controller keeps its own leaderboard and time scope settings;
        // the two are set together or not at all.
        if (!identifier.empty())
        {
            m_Controller->leaderboardIdentifier = identifier;
            m_Controller->leaderboardTimeScope = timeScope;
        }
        // This player has no root view controller to present from, so the view stays unseen.
        SetPlayerFocusFromPlatform(false);
    }

    void gameCenterViewControllerDidFinish(GKGameCenterViewController& controller) override
    {
        controller.dismissViewControllerAnimated(true, nullptr);
        SetPlayerFocusFromPlatform(true);
        // Emptying the slot makes the next request create a fresh wrapper. The local pointer keeps
        // this one, and the controller it owns, alive until the function returns; resetting the
        // slot directly would destroy both before the line below uses the controller.
        const std::shared_ptr<GameCenterViewWrapper> self = std::move(m_Slot);
        controller.gameCenterDelegate = nullptr;
    }

private:
    std::shared_ptr<GameCenterViewWrapper>& m_Slot;
    std::shared_ptr<GKGameCenterViewController> m_Controller;
};

// Separate slots let one view finish without releasing the wrapper of the other.
std::shared_ptr<GameCenterViewWrapper> s_AchievementsWrapper, s_LeaderboardWrapper;

GameCenterViewWrapper& SharedWrapper(std::shared_ptr<GameCenterViewWrapper>& slot)
{
    // The wrapper receives the very slot that will own it, so the argument must be a variable that
    // outlives it, such as the statics above.
    if (slot == nullptr)
        slot = std::make_shared<GameCenterViewWrapper>(slot);
    return *slot;
}

void ShowLeaderboard(const std::string& identifier, int32_t timeScope)
{
    // The class check comes first, so on a system without GameKit's view controller the call does
    // nothing and player focus stays unchanged.
    if (GetGameKitClass(GameKitClass::kGameCenterViewController) != nullptr)
        SharedWrapper(s_LeaderboardWrapper).Show(GKGameCenterViewControllerStateLeaderboards, identifier, timeScope);
}

void GameCenterPlatform_Internal_ShowAchievementsUI()
{
    if (GetGameKitClass(GameKitClass::kGameCenterViewController) != nullptr)
        SharedWrapper(s_AchievementsWrapper).Show(GKGameCenterViewControllerStateAchievements, std::string(), 0);
}

void GameCenterPlatform_Internal_ShowLeaderboardUI()
{
    ShowLeaderboard(std::string(), 2);
}

void GameCenterPlatform_ShowSpecificLeaderboardUI(ScriptingStringPtr identifier, int32_t timeScope)
{
    // The managed string is converted to native text first, and an empty result opens the
    // leaderboards without selecting one.
    ShowLeaderboard(GameCenterText(identifier), timeScope);
}

ScriptingInternalCall s_Calls[] = {
    GAME_CENTER_INTERNAL_CALL(GameCenterPlatform, Internal_ShowAchievementsUI),
    GAME_CENTER_INTERNAL_CALL(GameCenterPlatform, Internal_ShowLeaderboardUI),
    GAME_CENTER_INTERNAL_CALL(GameCenterPlatform, ShowSpecificLeaderboardUI),
};
}
