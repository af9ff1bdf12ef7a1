#pragma once

#include "objects/types/Object.h"

// Settings and manager singletons; a destroyed manager leaves every slot of
// the global manager context that holds it.
class GameManager : public Object
{
    VISTREL_CLASS(GameManager, Object)
    VISTREL_DECLARE_TRANSFER
public:
    explicit GameManager(MemLabelId label) : Object(label) {}

    void CleanupBeforeDestroy() override;
    virtual bool ManagerHook21() { return true; }
    virtual void ManagerHook22() {}
    virtual void ManagerHook23() {}
};

// One per player, loaded from the global managers file; named after its class.
class GlobalGameManager : public GameManager
{
    VISTREL_CLASS(GlobalGameManager, GameManager)
public:
    explicit GlobalGameManager(MemLabelId label) : GameManager(label) {}
    const char* GetName() const override;
};

// One per scene; named after its class.
class LevelGameManager : public GameManager
{
    VISTREL_CLASS(LevelGameManager, GameManager)
public:
    explicit LevelGameManager(MemLabelId label) : GameManager(label) {}
    const char* GetName() const override;
};
