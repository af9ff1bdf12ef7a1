/*
 * Stands in for the Game Center screens: a game sets what to show and a delegate, and the host's
 * finish call is passed to that delegate.
 */
#pragma once

#include <cstdint>
#include <string>

#include "sdk/apple/uikit/UIViewController.h"

class GKGameCenterViewController;

class GKGameCenterControllerDelegate {
public:
    virtual ~GKGameCenterControllerDelegate() = default;
    virtual void gameCenterViewControllerDidFinish(GKGameCenterViewController& controller) = 0;
};

enum GKGameCenterViewControllerState : int32_t {
    GKGameCenterViewControllerStateLeaderboards = 0,
    GKGameCenterViewControllerStateAchievements = 1,
};

// The Game Center screens; the host finishes it as a user closing it would.
class GKGameCenterViewController : public UIViewController {
public:
    // Not owned, so the delegate must outlive its use here or be cleared first.
    GKGameCenterControllerDelegate* gameCenterDelegate = nullptr;
    GKGameCenterViewControllerState viewState = GKGameCenterViewControllerStateLeaderboards;
    std::string leaderboardIdentifier;
    int32_t leaderboardTimeScope = 2;

    void hostFinish()
    {
        // Without a delegate nothing happens; the controller does not dismiss itself.
        if (gameCenterDelegate != nullptr)
            gameCenterDelegate->gameCenterViewControllerDidFinish(*this);
    }
};
