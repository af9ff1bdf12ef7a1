#include "objects/gameobjects/Component.h"

#include "core/log/Log.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/types/GarbageCollector.h"
#include "objects/types/ObjectTransfer.h"

VISTREL_IMPLEMENT_CLASS(Zeroza::Component, 2, { .namespaceName = "Zeroza" });

namespace Zeroza
{
    template<class TransferFunction>
    void Component::Transfer(TransferFunction& transfer)
    {
        // Clones link components and GameObjects themselves.
        if (transfer.GetFlags() & kTransferSkipGameObjectLinks)
            return;
        TransferObjectPointer(transfer, m_GameObject, "m_GameObject", "PPtr<GameObject>",
                              static_cast<TransferMetaFlags>(0x41));
    }

    VISTREL_IMPLEMENT_TRANSFER(Component)

    // Read from a damaged file, a component can name a game object that does not
    // list it: that one would not destroy it, so the name would outlive it.
    // A game object listing the component takes it when it wakes.
    void Component::AwakeFromLoad(int32_t mode)
    {
        Super::AwakeFromLoad(mode);
        if (mode == kDidLoadFromDisk && !IsListedByItsGameObject())
            m_GameObject = nullptr;
    }

    // Until it wakes, a loaded component can name a game object that does not
    // list it and so does not tell it when it goes: its address is checked first.
    bool Component::IsListedByItsGameObject() const
    {
        return m_GameObject != nullptr && Object::IsLiveObjectOfType(m_GameObject, GameObject::GetTypeInfo()) &&
               m_GameObject->IndexOfComponent(*this) >= 0;
    }

    GameObject* Component::ListingGameObject() const
    {
        return IsListedByItsGameObject() ? m_GameObject : nullptr;
    }

    const char* Component::GetName() const
    {
        const GameObject* gameObject = ListingGameObject();
        return gameObject != nullptr ? gameObject->GetName() : GetRuntimeType().className;
    }

    void Component::SetName(const char* name)
    {
        if (GameObject* gameObject = ListingGameObject())
            gameObject->SetName(name);
    }

    void Component::SetEnabled(bool)
    {
        LogFormat(kLogScriptingWarning, "Component of class '%s' does not support SetEnabled calls. Do not call SetEnabled on this class.",
                  GetRuntimeType().className);
    }

    void Component::ReportReferencedObjects(GarbageCollector& collector) const
    {
        const GameObject* gameObject = ListingGameObject();
        collector.MarkReferenced(gameObject != nullptr ? gameObject->GetInstanceID() : 0);
    }

    void Component::SendMessage(const MessageIdentifier& message, const MessageData& data)
    {
        if (GameObject* gameObject = ListingGameObject())
            gameObject->SendMessage(message, data);
    }

    void Component::DeliverMessage(const MessageIdentifier& message, const MessageData& data)
    {
        if (GameObject* gameObject = ListingGameObject())
            gameObject->DeliverMessage(message, data);
    }
}
