#pragma once

#include "objects/gameobjects/Component.h"

// A component with an enable flag; it is in its behaviour manager exactly while
// it is enabled and its GameObject is active in the hierarchy.
class Behaviour : public Zeroza::Component
{
    VISTREL_CLASS(Behaviour, Zeroza::Component)
    VISTREL_DECLARE_TRANSFER
public:
    explicit Behaviour(MemLabelId label) : Zeroza::Component(label) {}

    void AwakeFromLoad(int32_t mode) override;
    void Deactivate(int32_t mode) override;
    bool HasEnabledFlag() const override { return true; }
    bool GetEnabled() const override { return m_Enabled != 0; }
    void SetEnabled(bool enabled) override;

    virtual void NotifyScriptHook0() {}
    virtual void NotifyScriptHook2() {}
    virtual void NotifyScriptHook1() {}
    virtual void AddToManager() = 0;
    virtual void RemoveFromManager() = 0;

    void UpdateManagerRegistration(bool active);
    bool IsRegisteredWithManager() const { return m_RegisteredWithManager != 0; }

private:
    bool IsGameObjectActive() const;

    uint8_t m_Enabled = 1;
    uint8_t m_RegisteredWithManager = 0;
};
