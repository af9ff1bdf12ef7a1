#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/strings/DynamicArray.h"
#include "core/strings/InternedString.h"
#include "objects/types/EditorExtension.h"
#include "objects/types/LinkedList.h"
#include "objects/types/MessageIdentifier.h"

namespace Zeroza { class Component; }
class Transform;
class GarbageCollector;
class LoadedObjectAwakeQueue;

// The scene entity: a name, layer, tag, own active flag and an ordered list of
// components whose first is its Transform.
class GameObject : public EditorExtension
{
    VISTREL_CLASS(GameObject, EditorExtension)
    VISTREL_DECLARE_TRANSFER
public:
    struct ComponentPair
    {
        int32_t typeIndex;
        Zeroza::Component* component;
    };

    enum ActivationPhase : int32_t
    {
        kActivatingChildren = 1,
        kActivatingComponents = 2,
        kDeactivatingChildren = 4,
        kDeactivatingComponents = 8,
        kBeingDestroyed = 16,
        kActivationPassRunning = 1 | 2 | 4 | 8,
    };

    explicit GameObject(MemLabelId label);
    ~GameObject() override;

    void AwakeFromLoad(int32_t mode) override;
    void Reset() override;
    void CleanupBeforeDestroy() override;
    const char* GetName() const override { return m_Name.c_str() != nullptr ? m_Name.c_str() : ""; }
    void SetName(const char* name) override { m_Name.AssignCString(name, GetMemoryLabel()); }
    void SetHideFlags(uint32_t value) override;

    // Activation.
    bool IsActive() const { return m_IsActive != 0; }
    bool IsActiveInHierarchy()
    {
        return m_ActiveInHierarchyCache != kActiveUnknown ? m_ActiveInHierarchyCache != 0 : ComputeActiveInHierarchy();
    }
    // False too for the part of a tree that a running deactivation pass has yet
    // to reach, which still answers active above: what wakes there stays inactive.
    bool IsActiveInHierarchyThroughPasses()
    {
        if (!IsActiveInHierarchy())
            return false;
        if (t_DeactivatingFrames == 0 || !HasAncestorBeingDeactivated())
            return true;
        m_AnsweredHeldBack = true;
        return false;
    }
    void SetActive(bool active);
    void Activate();
    void Deactivate(int32_t mode);
    void SetActiveRecursively(bool active);
    void RefreshActivation();
    int32_t GetActivationPhase() const { return m_ActivationPhase; }
    // True while a pass deactivating this object has yet to reach the component.
    bool IsAwaitingDeactivation(const Zeroza::Component& component) const;
    // Counts the passes that woke all its components: a component that is no
    // behaviour keeps no state that says it woke again since a first reading.
    uint32_t GetActivationCount() const { return m_ActivationCount; }
    // True while the component, attached when answered held back, waits for
    // the walk that wakes only such components.
    bool IsHeldBack(const Zeroza::Component& component) const;
    // Marks, on this thread, a component a destroy has disabled while it tells
    // it of its removal: no deactivation disables it again until a pass wakes it
    // (or, a behaviour, until it joins its manager again).
    static void MarkDisabledForRemoval(const Zeroza::Component& component);
    static void UnmarkDisabledForRemoval(int32_t instanceID);
    static bool IsDisabledForRemoval(const Zeroza::Component& component);
    void MarkBeingDestroyed();
    // Tells the component it is about to be removed. Should its script destroy
    // this game object there, that destroy tells it again only if it hears so.
    static void TellOfRemoval(Zeroza::Component& component);

    // Components.
    void AppendComponent(Zeroza::Component& component);
    void InsertTransformFirst(Transform& transform);
    // Puts a Transform of another class in the place of the current one (its
    // parent, children and pose) and destroys the old one.
    void SwapTransformComponent(Transform& replacement);
    void AppendComponentPairUnattached(Zeroza::Component& component);
    // Tells the components left of the removal unless `tellRemoval` is false
    // (a destroy that knows none of them hears it).
    void EraseComponentAt(int32_t index, bool tellRemoval = true);
    // Drops a component that never woke from the list, telling nobody: a
    // discarded load frees it while this game object, handed over alone, lives on.
    void ForgetUnwokenComponent(const Zeroza::Component& component);
    Zeroza::Component* FindComponentDerivedFrom(const TypeInfo& type) const;
    Zeroza::Component* FindComponentOfExactType(const TypeInfo& type) const;
    // The names the rendering and scripting code use for the two queries above.
    Zeroza::Component* QueryComponentByType(const TypeInfo& type) const { return FindComponentDerivedFrom(type); }
    Zeroza::Component* FindComponentOfExactClass(const TypeInfo& type) const { return FindComponentOfExactType(type); }
    // The first component derived from `type` here or, through the Transform parents, on the nearest ancestor.
    Zeroza::Component* FindComponentInParents(const TypeInfo& type) const;
    template<typename T> T* QueryComponent() const { return static_cast<T*>(FindComponentDerivedFrom(T::GetTypeInfo())); }
    Transform* GetTransform() const;
    Zeroza::Component* ComponentAt(int32_t index) const { return m_Component[index].component; }
    // Every component with its runtime type, which is read without touching the component.
    const ComponentPair* GetComponentPairs() const { return m_Component.data(); }
    int32_t GetComponentCount() const { return static_cast<int32_t>(m_Component.size()); }
    // The first place of the component in the list, -1 when it is not listed.
    int32_t IndexOfComponent(const Zeroza::Component& component) const;
    // List entries that IndexOfComponent has gone over on this thread: the work a test can count.
    static uint64_t GetComponentLookupSteps();
    // Sizes the component list for a clone that fills it pair by pair.
    void ResizeComponentsForClone(int32_t count);
    void SetComponentPairForClone(int32_t index, Zeroza::Component& component);

    // Layer, tag, messages.
    uint32_t GetLayer() const { return m_Layer; }
    void SetLayer(uint32_t layer);
    uint16_t GetTag() const { return m_Tag; }
    void SetTag(uint16_t tag);
    uint32_t GetMessageMask() const { return m_MessageMask; }
    // Recomputes the mask from the components (one whose script was bound late asks for
    // this); components hear of a changed mask. Nothing while being destroyed.
    void RecomputeSupportedMessages();
    // Warns first while loaded objects are being awakened (the restriction is meant for
    // what scripts send), then delivers.
    void SendMessage(const MessageIdentifier& message, const MessageData& data = MessageData());
    // The engine's own notices (components added or removed, parents changed, layers and
    // tags set, rect sizes, visibility, render callbacks, mesh changes): delivered without
    // that warning, so a restriction raised around them still applies to what handlers send.
    void DeliverMessage(const MessageIdentifier& message, const MessageData& data = MessageData());
    bool AnyComponentHandles(const MessageIdentifier& message) const;

    // The culling mask of the scene of the Transform, else of the current scene;
    // every bit when there is no scene at all.
    uint64_t GetSceneCullingMask() const;

    // The player keeps no static flag: nothing is static and setting it does nothing.
    bool IsStatic() const { return false; }
    bool IsStaticBatchable() const { return false; }
    bool IsMarkedForStaticBatching() const { return false; }
    void SetStatic(bool) {}

    // Every component is reported as referenced.
    void ReportReferencedObjects(GarbageCollector& collector) const;

    // A list read from a file is settled as the game object wakes. Until then
    // what it lists may have been destroyed, or be held by another game
    // object: what meets it first (its destroy, a message) settles it so.
    void SettleLoadedComponents();
    // Whether settling would keep this entry of the list: before then it may
    // name a destroyed component or one another game object holds.
    bool WouldKeepListedComponent(const ComponentPair& pair) const;

    static void CopyFieldsForClone(const GameObject& source, GameObject& destination);

    ListNode& activeListNode() { return m_ActiveListNode; }

private:
    // Works the answer out from the parents and caches it.
    bool ComputeActiveInHierarchy();
    bool RefuseWhileActivationPassRuns() const;
    bool RefuseActivationWhileBeingDestroyed() const;
    bool RefuseLayerOutOfRange(uint32_t layer) const;
    void RunActivationPass(int32_t mode);
    void ActivationPass(int32_t mode, LoadedObjectAwakeQueue& awakeQueue);
    void AttachComponent(Zeroza::Component& component);
    bool HasAncestorBeingDeactivated();
    // Frames of activation passes on this thread that deactivate their object.
    static thread_local int32_t t_DeactivatingFrames;
    uint32_t ComputeMessageMask() const;
    void UpdateActiveListMembership();
    template<class TransferFunction> void TransferComponents(TransferFunction& transfer);
    void SetComponentsFromIDs(const dynamic_array<int32_t>& instanceIDs);
    void DropComponentsHeldElsewhere();
    void MoveTransformFirst();
    // Every change to the list drops the lookup index built over it.
    void ComponentsChanged();

    struct ComponentIndex;
    dynamic_array<ComponentPair> m_Component;
    // Built once lookups have gone over the list about as often as its length
    // since it last changed: every loaded component asks whether it is listed.
    mutable std::unique_ptr<ComponentIndex> m_ComponentIndex;
    mutable size_t m_LookupStepsSinceChange = 0;
    uint32_t m_Layer;
    uint16_t m_Tag;
    uint8_t m_IsActive;
    static constexpr uint8_t kActiveUnknown = 255;
    uint8_t m_ActiveInHierarchyCache;
    bool m_ComponentsUnsettled = false;
    // Answered inactive through a deactivation pass that had yet to reach it:
    // what woke then stays inactive until a pass walks it again.
    bool m_AnsweredHeldBack = false;
    // Components attached then, by instance id: they woke inactive, unlike
    // those that were awake before.
    dynamic_array<int32_t> m_AttachedHeldBack;
    int32_t m_ActivationPhase;
    uint32_t m_ActivationCount = 0;
    uint32_t m_MessageMask;
    InternedString m_Name;
    ListNode m_ActiveListNode;
};

// Delivers a message to any object whose class handles it.
void SendMessageIfSupported(Object& object, const MessageIdentifier& message, const MessageData& data = MessageData());

extern MessageIdentifier kOnLayersChanged;
extern MessageIdentifier kOnDidAddComponent;
extern MessageIdentifier kOnDidRemoveComponent;
