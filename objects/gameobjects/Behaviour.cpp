/*
 * Keeps a component's place in its manager in step with its enabled flag and its GameObject's
 * active state. SetEnabled and AwakeFromLoad work out the wanted state through
 * UpdateManagerRegistration, while Deactivate removes directly. They share
 * m_RegisteredWithManager, so AddToManager and RemoveFromManager run just when the state changes.
 */
#include "objects/gameobjects/Behaviour.h"

#include "objects/gameobjects/GameObject.h"
#include "objects/managers/BehaviourManager.h"
#include "objects/types/ObjectTransfer.h"

VISTREL_IMPLEMENT_CLASS(Behaviour, 8, { .isAbstract = true, .initialize = &CreateBehaviourManagers, .cleanup = &DestroyBehaviourManagers });

template<class TransferFunction>
void Behaviour::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Enabled, "m_Enabled", static_cast<TransferMetaFlags>(0x101) | kAlignBytesFlag);
}

VISTREL_IMPLEMENT_TRANSFER(Behaviour)

bool Behaviour::IsGameObjectActive() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr && gameObject->IsActiveInHierarchyThroughPasses();
}

void Behaviour::UpdateManagerRegistration(bool active)
{
    const uint8_t wanted = active && m_Enabled != 0;
    if (wanted == m_RegisteredWithManager)
        return;
    // Stored before the virtual call, so a nested call that wants the same state returns early
    // instead of adding or removing twice.
    m_RegisteredWithManager = wanted;
    if (wanted)
        AddToManager();
    else
        RemoveFromManager();
}

void Behaviour::SetEnabled(bool enabled)
{
    if ((m_Enabled != 0) == enabled)
        return;
    m_Enabled = enabled;
    UpdateManagerRegistration(IsGameObjectActive());
}

void Behaviour::AwakeFromLoad(int32_t mode)
{
    Zeroza::Component::AwakeFromLoad(mode);
    UpdateManagerRegistration(IsGameObjectActive());
}

void Behaviour::Deactivate(int32_t)
{
    if (m_RegisteredWithManager == 0)
        return;
    m_RegisteredWithManager = 0;
    RemoveFromManager();
}
