#pragma once

#include "objects/types/EditorExtension.h"
#include "objects/types/MessageIdentifier.h"

class GameObject;
class GarbageCollector;

namespace Zeroza
{
    // The base of everything attached to a GameObject.
    class Component : public EditorExtension
    {
        VISTREL_CLASS(Component, EditorExtension)
        VISTREL_DECLARE_TRANSFER
    public:
        explicit Component(MemLabelId label) : EditorExtension(label) {}

        void AwakeFromLoad(int32_t mode) override;
        const char* GetName() const override;
        void SetName(const char* name) override;

        virtual uint32_t GetHandledMessageMask() const { return 0; }
        virtual void HandledMessageMaskChanged(uint32_t /*mask*/) {}
        virtual void BeforeRemove() {}
        // Whether a destroy reaching it from its own removal notice tells it
        // again: one that answers that itself (refusing it) hears it; any
        // other would hear of its removal twice and is passed over.
        virtual bool HearsRemovalNoticeAgain() const { return false; }
        virtual void Deactivate(int32_t /*mode*/) {}
        virtual bool HasEnabledFlag() const { return false; }
        virtual bool GetEnabled() const { return true; }
        virtual void SetEnabled(bool enabled);

        GameObject* GetGameObjectPtr() const { return m_GameObject; }
        void SetGameObjectInternal(GameObject* gameObject) { m_GameObject = gameObject; }
        // False when detached, or when the named game object does not list it (a damaged file).
        bool IsListedByItsGameObject() const;
        void SendMessage(const MessageIdentifier& message, const MessageData& data = MessageData());
        void DeliverMessage(const MessageIdentifier& message, const MessageData& data = MessageData());
        // Reports its GameObject (0 when detached) as referenced.
        void ReportReferencedObjects(GarbageCollector& collector) const;

    private:
        // The game object, once it lists this component: until a loaded one
        // wakes, the one it names may already be gone.
        GameObject* ListingGameObject() const;

        GameObject* m_GameObject = nullptr;
    };
}
