#pragma once
// GameKit loaded at run time, and the process's one Game Center state.

#include "core/scripting/ManagedGCHandle.h"
#include "core/scripting/ScriptingTypes.h"

struct NSClass;

enum class GameKitClass
{
    kScore,
    kAchievement,
    kAchievementDescription,
    kLeaderboard,
    kPlayer,
    kGameCenterViewController,
    kLocalPlayer,
    kCount
};

// The class, or null when GameKit is missing. The first access loads the
// framework, once, whether or not that succeeds.
const NSClass* GetGameKitClass(GameKitClass which);

struct GameCenterState
{
    bool gameKitAvailable = false;
    // The main bundle's "NSApplicationRequiresArcade".
    bool requiresArcade = false;
    ManagedGCHandle localUserImage;
    // The domain answering threads attach to.
    ScriptingDomainPtr domain = nullptr;
};

// Created on first use.
GameCenterState& GetGameCenterState();

// Whether the system has a team- and a game-scoped player id (iOS 12.4 and later).
bool HasScopedPlayerIDs();
