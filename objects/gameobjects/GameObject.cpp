#include "objects/gameobjects/GameObject.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/log/Log.h"
#include "core/strings/FormatToString.h"
#include "core/utilities/FirstThrow.h"
#include "objects/gameobjects/ActiveGameObjectRegistry.h"
#include "objects/gameobjects/Behaviour.h"
#include "objects/gameobjects/Scene.h"
#include "objects/gameobjects/Component.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/persistence/LoadedObjectAwakeQueue.h"
#include "objects/transforms/RectTransform.h"
#include "objects/transforms/Transform.h"
#include "objects/types/GarbageCollector.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/ObjectLog.h"
#include "objects/types/ObjectTransfer.h"
#include "objects/types/TypeRegistry.h"

VISTREL_IMPLEMENT_CLASS(GameObject, 1, { .initialize = &ActiveGameObjectRegistry::Create, .cleanup = &ActiveGameObjectRegistry::Destroy });

namespace
{
    constexpr int kGameObjectVersion = 6;
    constexpr TransferMetaFlags kComponentListMetaFlags = static_cast<TransferMetaFlags>(0x10000041);

    // One entry of the stored component list.
    struct SerializedComponentPair
    {
        int32_t component = 0;
        static const char* GetTypeString() { return "ComponentPair"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer) { TransferReference(transfer, component, "component", "PPtr<Component>"); }
    };

    // The entry as data of version 4 and older stores it; "first" is not used.
    struct LegacyComponentPair
    {
        int32_t first = 0;
        int32_t component = 0;
        static const char* GetTypeString() { return "pair"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(first, "first");
            TransferReference(transfer, component, "second", "PPtr<Component>");
        }
    };

    // Scripts called meanwhile may destroy objects at once; 0: not registered, kept.
    bool StillExists(const Object& object, int32_t instanceID) { return instanceID == 0 || FindLiveObject(instanceID) == &object; }

    template<class Pair>
    dynamic_array<int32_t> ComponentIDs(const dynamic_array<Pair>& pairs)
    {
        dynamic_array<int32_t> ids;
        for (const Pair& pair : pairs)
            ids.push_back(pair.component);
        return ids;
    }

    Object& EntryObject(const GameObject::ComponentPair& pair) { return *pair.component; }
    Object& EntryObject(Transform* child) { return *child; }

    // The entries a walk has visited, by instance id and address (a new object can
    // take a freed one's address). The first few stay on the stack: activation
    // walks every component and child of a hierarchy.
    class VisitedEntries
    {
    public:
        struct Key
        {
            int32_t instanceID;
            const Object* object;
            bool operator==(const Key&) const = default;
        };
        static Key KeyOf(const Object& object) { return { object.GetInstanceID(), &object }; }

        // Sized at once: the nested walks of the children allocate above it.
        void Reserve(size_t count)
        {
            if (count > kOnStack)
                m_Overflow.reserve(count - kOnStack);
        }
        void Add(const Key& key)
        {
            if (m_OnStackCount < kOnStack)
                m_OnStack[m_OnStackCount++] = key;
            else
                m_Overflow.push_back(key);
        }
        bool Contains(const Key& key) const
        {
            if (std::find(m_OnStack, m_OnStack + m_OnStackCount, key) != m_OnStack + m_OnStackCount)
                return true;
            if (m_Overflow.size() <= kScanned)
                return std::find(m_Overflow.begin(), m_Overflow.end(), key) != m_Overflow.end();
            // Asked at every step once a walk's list changed: scanning would
            // make a long list's walk quadratic.
            for (; m_Indexed < m_Overflow.size(); ++m_Indexed)
                m_Index.insert(m_Overflow[m_Indexed]);
            return m_Index.count(key) != 0;
        }

    private:
        struct KeyHash
        {
            size_t operator()(const Key& key) const
            {
                return std::hash<const Object*>()(key.object) ^ (static_cast<size_t>(static_cast<uint32_t>(key.instanceID)) * 0x9E3779B97F4A7C15ull);
            }
        };
        static constexpr size_t kOnStack = 16;
        static constexpr size_t kScanned = 48;
        Key m_OnStack[kOnStack];
        size_t m_OnStackCount = 0;
        dynamic_array<Key> m_Overflow{ MemLabelId::TempAlloc };
        mutable std::unordered_set<Key, KeyHash> m_Index;
        mutable size_t m_Indexed = 0;
    };

    // Walks a list that the visits may change: a callback can destroy entries or
    // add some. Every entry still listed when its turn comes is visited once, in
    // list order; nothing freed is touched. Each call is given the list as it
    // stands (null once there is none) and answers the next entry to visit, or
    // null when the walk is over. Entries that `wanted` turns down are passed
    // over without touching their objects.
    template<class Entry>
    class EachOnceCursor
    {
    public:
        template<class List>
        void Start(const List* list)
        {
            if (list != nullptr)
                m_Visited.Reserve(list->size());
        }

        template<class List, class Wanted>
        const Entry* Next(const List* list, Wanted wanted)
        {
            // Until the list changes under the walk, the entries before m_Next are
            // exactly those visited; after that, each is looked for among them.
            if (m_Visiting)
            {
                m_Visiting = false;
                if (list != nullptr && list->size() == m_SizeAtVisit && VisitedEntries::KeyOf(EntryObject((*list)[m_Next])) == m_KeyAtVisit)
                    ++m_Next;
                else
                {
                    m_ListChanged = true;
                    m_Next = 0;
                }
            }
            for (; list != nullptr && m_Next < list->size(); ++m_Next)
            {
                const Entry& entry = (*list)[m_Next];
                if (!wanted(entry))
                    continue;
                const VisitedEntries::Key key = VisitedEntries::KeyOf(EntryObject(entry));
                if (m_ListChanged && m_Visited.Contains(key))
                    continue;
                m_Visited.Add(key);
                m_Visiting = true;
                m_SizeAtVisit = list->size();
                m_KeyAtVisit = key;
                return &entry;
            }
            return nullptr;
        }

        const VisitedEntries& Visited() const { return m_Visited; }

    private:
        VisitedEntries m_Visited;
        size_t m_Next = 0;
        bool m_ListChanged = false;
        bool m_Visiting = false;
        size_t m_SizeAtVisit = 0;
        VisitedEntries::Key m_KeyAtVisit{};
    };

    // `currentList` answers the list as it stands; the entry is copied before
    // the visit, which may change the list.
    template<class Entry, class CurrentList, class Wanted, class Visit>
    void VisitEachOnce(EachOnceCursor<Entry>& cursor, CurrentList currentList, Wanted wanted, Visit visit)
    {
        cursor.Start(currentList());
        while (const Entry* next = cursor.Next(currentList(), wanted))
        {
            const Entry entry = *next;
            visit(entry);
        }
    }

    template<class CurrentList, class Wanted, class Visit>
    void VisitEachOnce(CurrentList currentList, Wanted wanted, Visit visit)
    {
        using Entry = std::remove_cvref_t<decltype((*currentList())[0])>;
        EachOnceCursor<Entry> cursor;
        VisitEachOnce(cursor, currentList, wanted, visit);
    }

    template<class CurrentList, class Visit>
    void VisitEachOnce(CurrentList currentList, Visit visit)
    {
        VisitEachOnce(currentList, [](const auto&) { return true; }, visit);
    }

    // The passes running on this thread that deactivate their object's
    // components, innermost first, with the components each has reached
    // (none while it walks the children).
    struct DeactivationWalk
    {
        const GameObject* gameObject;
        const VisitedEntries* reached;
        DeactivationWalk* outer;
        // By instance id, the components attached since the pass began, which
        // woke inactive: they were never enabled, so nothing is theirs to disable.
        dynamic_array<int32_t> wokeInactive{ MemLabelId::TempAlloc };

        bool WokeInactive(const Zeroza::Component& component) const
        {
            return !wokeInactive.empty() && std::find(wokeInactive.begin(), wokeInactive.end(), component.GetInstanceID()) != wokeInactive.end();
        }
    };
    thread_local DeactivationWalk* t_DeactivationWalks = nullptr;

    // Components disabled by a destroy telling them of their removal, by instance id.
    thread_local std::vector<int32_t> t_DisabledForRemoval;
    // Components being told of their removal on this thread (a new object can
    // take a freed one's address, and one not registered has no id).
    thread_local std::vector<VisitedEntries::Key> t_ToldOfRemoval;

    DeactivationWalk* FindDeactivationWalk(const GameObject& gameObject)
    {
        for (DeactivationWalk* walk = t_DeactivationWalks; walk != nullptr; walk = walk->outer)
        {
            if (walk->gameObject == &gameObject)
                return walk;
        }
        return nullptr;
    }

    class DeactivationWalkScope
    {
    public:
        DeactivationWalkScope(const GameObject& gameObject, const dynamic_array<int32_t>& attachedHeldBack)
            : m_Walk{ &gameObject, nullptr, t_DeactivationWalks }
        {
            m_Walk.wokeInactive = attachedHeldBack;
            t_DeactivationWalks = &m_Walk;
        }
        ~DeactivationWalkScope() { t_DeactivationWalks = m_Walk.outer; }
        DeactivationWalkScope(const DeactivationWalkScope&) = delete;
        DeactivationWalkScope& operator=(const DeactivationWalkScope&) = delete;

        void ComponentsWalkedIn(const VisitedEntries& reached) { m_Walk.reached = &reached; }
        const DeactivationWalk& Walk() const { return m_Walk; }

    private:
        DeactivationWalk m_Walk;
    };
}

template<class TransferFunction>
void GameObject::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kGameObjectVersion);
    if (!(transfer.GetFlags() & kTransferSkipGameObjectLinks))
        TransferComponents(transfer);
    uint32_t layer = m_Layer;
    transfer.Transfer(layer, "m_Layer");
    if (transfer.IsReading() && !RefuseLayerOutOfRange(layer))
        m_Layer = layer;
    core::string name(GetName(), MemLabelId::TempAlloc);
    transfer.Transfer(name, "m_Name");
    if (transfer.IsReading())
        SetName(name.c_str());
    TRANSFER(m_Tag);
    bool isActive = m_IsActive != 0;
    transfer.Transfer(isActive, "m_IsActive");
    m_IsActive = isActive ? 1 : 0;
}

template<class TransferFunction>
void GameObject::TransferComponents(TransferFunction& transfer)
{
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (transfer.IsVersionAtMost(4))
        {
            dynamic_array<LegacyComponentPair> legacy;
            transfer.Transfer(legacy, "m_Component", kComponentListMetaFlags);
            SetComponentsFromIDs(ComponentIDs(legacy));
            return;
        }
    }
    // A list read before and not yet settled may name components destroyed
    // since: only what settling would keep is taken.
    dynamic_array<SerializedComponentPair> pairs;
    for (const ComponentPair& pair : m_Component)
    {
        if (pair.component == nullptr)
            pairs.push_back({ 0 });
        else if (WouldKeepListedComponent(pair))
            pairs.push_back({ pair.component->GetInstanceID() });
    }
    transfer.Transfer(pairs, "m_Component", kComponentListMetaFlags);
    if (transfer.IsReadingPPtr())
        SetComponentsFromIDs(ComponentIDs(pairs));
}

// Keeps the references that name components, in order; the first one dropped is reported.
void GameObject::SetComponentsFromIDs(const dynamic_array<int32_t>& instanceIDs)
{
    const dynamic_array<ComponentPair> previous(std::move(m_Component));
    ComponentsChanged();
    bool reported = false;
    for (int32_t instanceID : instanceIDs)
    {
        Zeroza::Component* component = dynamic_instanceID_cast<Zeroza::Component>(instanceID);
        if (component == nullptr)
        {
            if (!reported)
                LogFormat(kLogScriptingWarning, "GameObject contains a component type that is not recognized");
            reported = true;
            continue;
        }
        m_Component.push_back({ static_cast<int32_t>(component->GetRuntimeTypeIndex()), component });
    }
    ComponentsChanged();
    // A component the new list leaves out is no longer destroyed with this game
    // object. Read before and not yet settled, the old list is checked as settling would.
    for (const ComponentPair& pair : previous)
    {
        if (WouldKeepListedComponent(pair) && pair.component->GetGameObjectPtr() == this && !pair.component->IsListedByItsGameObject())
            pair.component->SetGameObjectInternal(nullptr);
    }
    // Every component just named is there: the mask needs no liveness checks yet.
    RecomputeSupportedMessages();
    m_ComponentsUnsettled = true;
}

// A damaged file can list one component under two game objects, or twice under
// one: destroying one holder would free it under the other. A component stays
// with the game object it names when that one lists it, else goes to the first
// that lists it, and is listed once. Runs once the whole file is read.
// It can also list a second Transform, maybe the parent of the first: walks up
// from the game object would come back to it for good. The first one stays;
// a later one leaves, naming no game object.
// While this one waited on the loading thread, a component of its list may
// have been integrated and destroyed by id, which does not tell this one:
// its entry goes unread.
void GameObject::DropComponentsHeldElsewhere()
{
    m_ComponentsUnsettled = false;
    bool reported = false;
    bool reportedTransform = false;
    const Zeroza::Component* keptTransform = nullptr;
    // Kept entries are packed to the front in one pass: a damaged list can
    // hold thousands of entries, and dropping or looking up each within the
    // list would cost its length every time.
    std::unordered_set<const Zeroza::Component*> kept;
    size_t keptCount = 0;
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        const ComponentPair pair = m_Component[i];
        if (!Object::IsLiveObjectOfType(pair.component, *GetTypeByRuntimeTypeIndex(static_cast<uint32_t>(pair.typeIndex))))
            continue;
        Zeroza::Component& component = *pair.component;
        const bool isTransform = IsDerivedFromIndex(static_cast<uint32_t>(pair.typeIndex), Transform::GetTypeInfo());
        const bool extraTransform = isTransform && keptTransform != nullptr && &component != keptTransform;
        const GameObject* named = component.GetGameObjectPtr();
        if (named != this && !component.IsListedByItsGameObject() && !extraTransform)
            component.SetGameObjectInternal(this);
        if (component.GetGameObjectPtr() == this && kept.insert(&component).second)
        {
            if (!extraTransform)
            {
                if (isTransform)
                    keptTransform = &component;
                m_Component[keptCount++] = pair;
                continue;
            }
            component.SetGameObjectInternal(nullptr);
            if (!reportedTransform)
                LogWithContext("GameObject lists more than one Transform; the later ones are dropped.", kLogError, *this);
            reportedTransform = true;
            continue;
        }
        if (!reported)
            LogWithContext("GameObject lists a component that another GameObject holds, or lists it twice; the entry is dropped.", kLogError, *this);
        reported = true;
    }
    m_Component.erase(m_Component.begin() + keptCount, m_Component.end());
    ComponentsChanged();
}

void GameObject::SettleLoadedComponents()
{
    if (!m_ComponentsUnsettled)
        return;
    DropComponentsHeldElsewhere();
    MoveTransformFirst();
    RecomputeSupportedMessages();
}

// Whatever swaps or destroys components takes the Transform to be first; a
// damaged file can list it later. The others keep their order.
void GameObject::MoveTransformFirst()
{
    const auto transform = std::find_if(m_Component.begin(), m_Component.end(), [](const ComponentPair& pair) {
        return IsDerivedFromIndex(static_cast<uint32_t>(pair.typeIndex), Transform::GetTypeInfo());
    });
    if (transform != m_Component.end() && transform != m_Component.begin())
    {
        std::rotate(m_Component.begin(), transform, transform + 1);
        ComponentsChanged();
    }
}

struct GameObject::ComponentIndex
{
    std::unordered_map<const Zeroza::Component*, int32_t> firstPlace;
};

void GameObject::ComponentsChanged()
{
    m_ComponentIndex.reset();
    m_LookupStepsSinceChange = 0;
}

VISTREL_IMPLEMENT_TRANSFER(GameObject)

MessageIdentifier kOnLayersChanged("OnLayersChanged", MessageIdentifier::kNoOptions);
MessageIdentifier kOnDidAddComponent("OnDidAddComponent", MessageIdentifier::kNoOptions, &Zeroza::Component::s_TypeInfo);
MessageIdentifier kOnDidRemoveComponent("OnDidRemoveComponent", MessageIdentifier::kNoOptions, &Zeroza::Component::s_TypeInfo);

GameObject::GameObject(MemLabelId label)
    : EditorExtension(label)
    , m_Component(label)
    , m_Layer(0)
    , m_Tag(0)
    , m_IsActive(0)
    , m_ActiveInHierarchyCache(kActiveUnknown)
    , m_ActivationPhase(0)
    , m_MessageMask(0)
{
    m_ActiveListNode.owner = this;
}

GameObject::~GameObject()
{
    m_ActiveListNode.Unlink();
}

void GameObject::CleanupBeforeDestroy()
{
    // Out of the active list on the main thread: a batch deletion runs the
    // destructor on its own thread while the main thread links others.
    m_ActiveListNode.Unlink();
    EditorExtension::CleanupBeforeDestroy();
}

void GameObject::Reset()
{
    m_Layer = 0;
    m_Tag = 0;
}

void GameObject::AwakeFromLoad(int32_t mode)
{
    if (mode == kDidLoadFromDisk)
    {
        m_ActiveInHierarchyCache = kActiveUnknown;
        DropComponentsHeldElsewhere();
        MoveTransformFirst();
        // Whether it is active depends on its parents.
        if (Transform* transform = GetTransform())
            transform->LinkStoredTree();
    }
    RecomputeSupportedMessages();
    UpdateActiveListMembership();
}

void GameObject::SetHideFlags(uint32_t value)
{
    SettleLoadedComponents();
    Object::SetHideFlags(value);
    for (const ComponentPair& pair : m_Component)
        pair.component->SetHideFlags(value);
}

Transform* GameObject::GetTransform() const
{
    return static_cast<Transform*>(FindComponentDerivedFrom(Transform::GetTypeInfo()));
}

// An object being destroyed stays inactive, whatever its own and its parents' flags say.
// Walks up to the first ancestor whose answer is known, then up again to cache
// each answer, rather than a call per level: a loaded hierarchy can be deeper
// than the call stack allows.
bool GameObject::ComputeActiveInHierarchy()
{
    const auto parentOf = [](GameObject& gameObject) -> GameObject* {
        gameObject.SettleLoadedComponents();
        Transform* transform = gameObject.GetTransform();
        Transform* parent = transform != nullptr ? transform->GetParent() : nullptr;
        return parent != nullptr ? parent->GetGameObjectPtr() : nullptr;
    };
    // An object is inactive when it, an unknown one above it or the known one is:
    // the first `inactiveBelow` of the walk are.
    size_t count = 0;
    size_t inactiveBelow = 0;
    for (GameObject* gameObject = this;;)
    {
        ++count;
        if (gameObject->m_IsActive == 0 || gameObject->IsPersistent() || (gameObject->m_ActivationPhase & kBeingDestroyed) != 0)
            inactiveBelow = count;
        GameObject* parent = parentOf(*gameObject);
        if (parent == nullptr)
            break;
        if (parent->m_ActiveInHierarchyCache != kActiveUnknown)
        {
            if (parent->m_ActiveInHierarchyCache == 0)
                inactiveBelow = count;
            break;
        }
        gameObject = parent;
    }
    GameObject* gameObject = this;
    for (size_t i = 0; i < count; ++i, gameObject = parentOf(*gameObject))
        gameObject->m_ActiveInHierarchyCache = i >= inactiveBelow;
    return inactiveBelow == 0;
}

namespace
{
    thread_local int32_t t_ActivationPassDepth = 0;
    // Game objects whose parents changed while a pass walked them (moved, or
    // a parent activated by one of their components), by instance id: that
    // pass decided on the old parents, so each is walked again once passes
    // end. Once only: one that its new walk changes again (scripts moving it
    // back and forth) is refused as a nested pass, as it was before; the
    // walks again may still defer others.
    thread_local std::vector<int32_t> t_RefreshAfterPasses;
    thread_local std::vector<int32_t> t_WalkedAgain;
    thread_local bool t_RefreshingMoved = false;

    // True when a pass runs on it and it waits to be walked again.
    bool DeferredUntilPassesEnd(const GameObject& gameObject)
    {
        const int32_t instanceID = gameObject.GetInstanceID();
        if ((gameObject.GetActivationPhase() & GameObject::kActivationPassRunning) == 0 ||
            std::find(t_WalkedAgain.begin(), t_WalkedAgain.end(), instanceID) != t_WalkedAgain.end())
            return false;
        t_RefreshAfterPasses.push_back(instanceID);
        return true;
    }
}

thread_local int32_t GameObject::t_DeactivatingFrames = 0;

bool GameObject::HasAncestorBeingDeactivated()
{
    Transform* transform = GetTransform();
    for (Transform* parent = transform != nullptr ? transform->GetParent() : nullptr; parent != nullptr; parent = parent->GetParent())
    {
        GameObject* ancestor = parent->GetGameObjectPtr();
        if (ancestor != nullptr && (ancestor->m_ActivationPhase & (kDeactivatingChildren | kDeactivatingComponents)) != 0)
            return true;
    }
    return false;
}

void GameObject::RunActivationPass(int32_t mode)
{
    // Components that become active are awoken after the whole pass, children
    // first. A component that throws leaves the pass to end as any other: the
    // caller gets the first throw once the rest is done.
    FirstThrow thrown;
    ++t_ActivationPassDepth;
    {
        LoadedObjectAwakeQueue awakeQueue(MemLabelId::TempAlloc);
        thrown.Run([&] { ActivationPass(mode, awakeQueue); });
        thrown.Run([&] { awakeQueue.AwakeAll(kActivateAwakeFromLoad); });
    }
    // No pass walks anything any more: trees destroyed meanwhile may go, and
    // what was moved meanwhile takes the state of its new place.
    if (--t_ActivationPassDepth == 0)
    {
        thrown.Run([] { FreeDestroysWaitingForActivationPasses(); });
        if (!t_RefreshingMoved)
        {
            t_RefreshingMoved = true;
            while (!t_RefreshAfterPasses.empty())
            {
                const int32_t instanceID = t_RefreshAfterPasses.front();
                t_RefreshAfterPasses.erase(t_RefreshAfterPasses.begin());
                t_WalkedAgain.push_back(instanceID);
                if (GameObject* gameObject = FindLiveGameObject(instanceID))
                    thrown.Run([gameObject] { gameObject->RefreshActivation(); });
            }
            t_WalkedAgain.clear();
            t_RefreshingMoved = false;
        }
    }
    thrown.Rethrow();
}

bool GameObject::RefuseWhileActivationPassRuns() const
{
    if ((m_ActivationPhase & kActivationPassRunning) == 0)
        return false;
    LogWithContext("GameObject is already being activated or deactivated.", kLogError, *this);
    return true;
}

void GameObject::ActivationPass(int32_t mode, LoadedObjectAwakeQueue& awakeQueue)
{
    // One frame per game object whose pass runs, the innermost last, rather
    // than a call per level: a loaded hierarchy can be deeper than the call
    // stack allows. Frames keep their addresses: the deactivation walks point
    // at them.
    struct Frame
    {
        explicit Frame(GameObject& walked) : gameObject(walked) {}
        GameObject& gameObject;
        bool active = false;
        bool changed = false;
        // Walked only for what woke while it was answered held back.
        bool wakesHeldBack = false;
        dynamic_array<int32_t> attachedHeldBack;
        std::optional<DeactivationWalkScope> deactivation;
        EachOnceCursor<Transform*> children;
    };
    // A component's deactivation may destroy siblings or components: both walks
    // take each entry as the list stands when its turn comes.
    const auto childrenOf = [](const GameObject& gameObject) -> const std::vector<Transform*>* {
        Transform* transform = gameObject.GetTransform();
        return transform != nullptr ? &transform->GetChildren() : nullptr;
    };
    const auto anyChild = [](Transform*) { return true; };
    std::deque<Frame> frames;
    // A component that throws as it is disabled leaves the rest of the walk
    // to run: stopped there, every object walked would stay marked as in a
    // pass, refusing activation and destroy for good.
    FirstThrow thrown;
    const auto enter = [&](GameObject& gameObject) {
        // A child whose own pass runs (its component activated this object)
        // was decided on from the old state of this one.
        if ((!frames.empty() && DeferredUntilPassesEnd(gameObject)) || gameObject.RefuseWhileActivationPassRuns())
            return;
        gameObject.SettleLoadedComponents();
        Frame& frame = frames.emplace_back(gameObject);
        const uint8_t old = gameObject.m_ActiveInHierarchyCache;
        gameObject.m_ActiveInHierarchyCache = kActiveUnknown;
        // Below the first, the parent's answer is fresh: the pass entered it first.
        frame.active = frames.size() == 1 ? gameObject.IsActiveInHierarchyThroughPasses() : gameObject.IsActiveInHierarchy();
        gameObject.m_ActiveInHierarchyCache = frame.active;
        if (!frame.active)
            ++t_DeactivatingFrames;
        // Taken out from under a deactivation before it got there, an object
        // active after all still has to wake what woke inactive meanwhile.
        frame.changed = old == kActiveUnknown || (old != 0) != frame.active;
        frame.wakesHeldBack = !frame.changed && frame.active && gameObject.m_AnsweredHeldBack;
        frame.changed |= frame.wakesHeldBack;
        gameObject.m_AnsweredHeldBack = false;
        frame.attachedHeldBack = std::move(gameObject.m_AttachedHeldBack);
        gameObject.m_AttachedHeldBack.clear();
        std::sort(frame.attachedHeldBack.begin(), frame.attachedHeldBack.end());
        // A pass can reach an object that is being destroyed (a script told of
        // the destroy deactivates its parent), and a destroy can reach an object
        // whose pass runs: the mark stays, so that a second destroy or an
        // activation is still refused.
        gameObject.m_ActivationPhase = (gameObject.m_ActivationPhase & kBeingDestroyed) | (frame.active ? kActivatingChildren : kDeactivatingChildren);
        // The components a deactivation has still to reach are known from its
        // start, so that one destroyed before its turn is disabled first.
        if (frame.changed && !frame.active)
            frame.deactivation.emplace(gameObject, frame.attachedHeldBack);
        frame.children.Start(childrenOf(gameObject));
    };
    const auto leave = [&](Frame& frame) {
        GameObject& gameObject = frame.gameObject;
        const auto destroying = [&gameObject] { return gameObject.m_ActivationPhase & kBeingDestroyed; };
        if (frame.changed)
        {
            const bool active = frame.active;
            gameObject.m_ActivationPhase = destroying() | (active ? kActivatingComponents : kDeactivatingComponents);
            EachOnceCursor<ComponentPair> components;
            if (frame.deactivation)
                frame.deactivation->ComponentsWalkedIn(components.Visited());
            // A deactivation disables only what was awake. Walked for what woke
            // held back, it wakes only what was attached then and the behaviours
            // enabled then: the rest was awake before (one disabled for its
            // removal too).
            const auto wakes = [&frame](const ComponentPair& pair) {
                const Zeroza::Component& component = *pair.component;
                if (frame.deactivation)
                    return !frame.deactivation->Walk().WokeInactive(component) && !IsDisabledForRemoval(component);
                if (!frame.wakesHeldBack)
                    return true;
                if (std::binary_search(frame.attachedHeldBack.begin(), frame.attachedHeldBack.end(), component.GetInstanceID()))
                    return true;
                return component.Is<Behaviour>() && component.GetEnabled() &&
                       !static_cast<const Behaviour&>(component).IsRegisteredWithManager() && !IsDisabledForRemoval(component);
            };
            VisitEachOnce(components, [&gameObject] { return &gameObject.m_Component; }, wakes, [&](const ComponentPair& pair) {
                if (active)
                {
                    if (!t_DisabledForRemoval.empty())
                        UnmarkDisabledForRemoval(pair.component->GetInstanceID());
                    pair.component->SetGameObjectInternal(&gameObject);
                    awakeQueue.Add(*pair.component);
                }
                else
                    thrown.Run([&] { pair.component->Deactivate(mode); });
            });
            frame.deactivation.reset(); // before the record of what it reached goes
            if (active && !frame.wakesHeldBack)
                ++gameObject.m_ActivationCount;
            gameObject.UpdateActiveListMembership();
        }
        gameObject.m_ActivationPhase = destroying();
        if (!frame.active)
            --t_DeactivatingFrames;
    };

    enter(*this);
    while (!frames.empty())
    {
        Frame& frame = frames.back();
        if (Transform* const* child = frame.children.Next(childrenOf(frame.gameObject), anyChild))
        {
            if (GameObject* childObject = (*child)->GetGameObjectPtr())
                enter(*childObject);
            continue;
        }
        leave(frame);
        frames.pop_back();
    }
    thrown.Rethrow();
}

void GameObject::SetActive(bool active)
{
    if (active)
        Activate();
    else
        Deactivate(0);
}

bool GameObject::RefuseActivationWhileBeingDestroyed() const
{
    if ((m_ActivationPhase & kBeingDestroyed) == 0)
        return false;
    LogWithContext("GameObjects can not be made active when they are being destroyed.", kLogError, *this);
    return true;
}

// A refused nested call leaves the own flag as it was.
void GameObject::Activate()
{
    if (IsActiveInHierarchy() || RefuseWhileActivationPassRuns() || RefuseActivationWhileBeingDestroyed())
        return;
    m_IsActive = 1;
    RunActivationPass(0);
}

void GameObject::Deactivate(int32_t mode)
{
    if (RefuseWhileActivationPassRuns())
        return;
    const bool wasActive = IsActiveInHierarchy();
    m_IsActive = 0;
    if (wasActive)
        RunActivationPass(mode);
}

// Refused before the subtree's flags are assigned, as the other setters are.
void GameObject::SetActiveRecursively(bool active)
{
    if (RefuseWhileActivationPassRuns() || (active && RefuseActivationWhileBeingDestroyed()))
        return;
    SettleLoadedComponents();
    if (Transform* transform = GetTransform())
    {
        // Its own stack: a loaded hierarchy can be deeper than the call stack allows.
        std::vector<Transform*> pending{ transform };
        while (!pending.empty())
        {
            Transform* current = pending.back();
            pending.pop_back();
            if (GameObject* gameObject = current->GetGameObjectPtr())
                gameObject->m_IsActive = active;
            pending.insert(pending.end(), current->GetChildren().begin(), current->GetChildren().end());
        }
    }
    m_IsActive = active;
    RunActivationPass(0);
}

void GameObject::RefreshActivation()
{
    if (m_ActiveInHierarchyCache != kActiveUnknown && !DeferredUntilPassesEnd(*this))
        RunActivationPass(0);
}

bool GameObject::IsAwaitingDeactivation(const Zeroza::Component& component) const
{
    const DeactivationWalk* walk = FindDeactivationWalk(*this);
    return walk != nullptr && !walk->WokeInactive(component) &&
           (walk->reached == nullptr || !walk->reached->Contains(VisitedEntries::KeyOf(component)));
}

bool GameObject::IsHeldBack(const Zeroza::Component& component) const
{
    return std::find(m_AttachedHeldBack.begin(), m_AttachedHeldBack.end(), component.GetInstanceID()) != m_AttachedHeldBack.end();
}

void GameObject::MarkDisabledForRemoval(const Zeroza::Component& component)
{
    t_DisabledForRemoval.push_back(component.GetInstanceID());
}

void GameObject::UnmarkDisabledForRemoval(int32_t instanceID)
{
    const auto found = std::find(t_DisabledForRemoval.begin(), t_DisabledForRemoval.end(), instanceID);
    if (found != t_DisabledForRemoval.end())
        t_DisabledForRemoval.erase(found);
}

bool GameObject::IsDisabledForRemoval(const Zeroza::Component& component)
{
    // A behaviour its script enabled again since is awake once more.
    if (component.Is<Behaviour>() && static_cast<const Behaviour&>(component).IsRegisteredWithManager())
        return false;
    return !t_DisabledForRemoval.empty() &&
           std::find(t_DisabledForRemoval.begin(), t_DisabledForRemoval.end(), component.GetInstanceID()) != t_DisabledForRemoval.end();
}

void GameObject::TellOfRemoval(Zeroza::Component& component)
{
    const VisitedEntries::Key key = VisitedEntries::KeyOf(component);
    const auto told = std::find(t_ToldOfRemoval.begin(), t_ToldOfRemoval.end(), key);
    if (told != t_ToldOfRemoval.end() && !component.HearsRemovalNoticeAgain())
        return;
    t_ToldOfRemoval.push_back(key);
    // Taken off however the notice ends: a throw would pass it over for good.
    const struct Untell
    {
        VisitedEntries::Key key;
        ~Untell() { t_ToldOfRemoval.erase(std::find(t_ToldOfRemoval.begin(), t_ToldOfRemoval.end(), key)); }
    } untell{key};
    component.BeforeRemove();
}

void GameObject::MarkBeingDestroyed()
{
    // A pass running on it stays known: the destroy waits for it to end.
    m_ActivationPhase |= kBeingDestroyed;
    // A script told of its removal may destroy other components at once;
    // should this game object go meanwhile, the walk stops. One notice that
    // throws leaves the others to be told.
    const int32_t selfID = GetInstanceID();
    bool destroyed = false;
    FirstThrow thrown;
    VisitEachOnce([&]() -> const dynamic_array<ComponentPair>* { return destroyed ? nullptr : &m_Component; },
                  [&](const ComponentPair& pair) {
                      thrown.Run([&] { TellOfRemoval(*pair.component); });
                      destroyed = selfID != 0 && FindLiveObject(selfID) != this;
                  });
    thrown.Rethrow();
}

void GameObject::UpdateActiveListMembership()
{
    m_ActiveListNode.Unlink();
    ActiveGameObjectRegistry* registry = GetActiveGameObjectRegistry();
    if (registry != nullptr && IsActiveInHierarchy())
        registry->Link(*this, m_Tag);
}

void GameObject::AttachComponent(Zeroza::Component& component)
{
    component.SetGameObjectInternal(this);
    component.SetHideFlags(GetHideFlags());
    RecomputeSupportedMessages();
    const bool active = IsActiveInHierarchyThroughPasses();
    if (!active && IsActiveInHierarchy())
        m_AttachedHeldBack.push_back(component.GetInstanceID());
    else if (DeactivationWalk* walk = FindDeactivationWalk(*this))
        walk->wokeInactive.push_back(component.GetInstanceID());
    component.AwakeFromLoad(active ? kActivateAwakeFromLoad : kDefaultAwakeFromLoad);
}

void GameObject::AppendComponent(Zeroza::Component& component)
{
    AppendComponentPairUnattached(component);
    AttachComponent(component);
}

void GameObject::InsertTransformFirst(Transform& transform)
{
    m_Component.insert(m_Component.begin(), { static_cast<int32_t>(transform.GetRuntimeTypeIndex()), &transform });
    ComponentsChanged();
    AttachComponent(transform);
}

void GameObject::SwapTransformComponent(Transform& replacement)
{
    Transform* old = GetTransform();
    if (old == nullptr)
    {
        InsertTransformFirst(replacement);
        return;
    }
    if (old == &replacement)
        return;
    // Not necessarily first: components appended in any order can list it later.
    const int32_t index = IndexOfComponent(*old);
    const int32_t selfID = GetInstanceID();
    const int32_t oldID = old->GetInstanceID();
    const int32_t replacementID = replacement.GetInstanceID();
    old->ReplaceWith(replacement);
    m_Component[index] = { static_cast<int32_t>(replacement.GetRuntimeTypeIndex()), &replacement };
    ComponentsChanged();
    old->SetGameObjectInternal(nullptr);
    // Linked both ways before anyone hears of it: a destroy of this game object
    // or an ancestor meanwhile takes the replacement along as its Transform.
    replacement.SetGameObjectInternal(this);
    // Told while the old Transform is still there (caches may hold it) and
    // before any script can destroy it; a handler may destroy this game object
    // or replace the replacement, which then stands.
    replacement.NotifyReplaced();
    // No one's from here: a script may destroy the old Transform at once.
    const auto destroyOld = [&] {
        if (StillExists(*old, oldID))
            Object::DestroyAndUnregister(old);
    };
    if (!StillExists(*this, selfID) || !StillExists(replacement, replacementID))
    {
        destroyOld();
        return;
    }
    if (&replacement.GetRuntimeType() == &UI::RectTransform::GetTypeInfo())
    {
        const Vector3f position = replacement.GetLocalPosition();
        static_cast<UI::RectTransform&>(replacement).SetAnchoredPosition(Vector2f(position.x, position.y));
        // The children hear of their new rects, and their scripts may destroy
        // this game object, the replacement with it, or replace the replacement.
        if (!StillExists(*this, selfID) || !StillExists(replacement, replacementID))
        {
            destroyOld();
            return;
        }
    }
    AttachComponent(replacement);
    destroyOld();
}

void GameObject::AppendComponentPairUnattached(Zeroza::Component& component)
{
    m_Component.push_back({ static_cast<int32_t>(component.GetRuntimeTypeIndex()), &component });
    ComponentsChanged();
    component.SetGameObjectInternal(this);
}

void GameObject::ResizeComponentsForClone(int32_t count)
{
    m_Component.resize_initialized(static_cast<size_t>(count), ComponentPair{ 0, nullptr }, true);
    ComponentsChanged();
}

void GameObject::SetComponentPairForClone(int32_t index, Zeroza::Component& component)
{
    m_Component[index] = { static_cast<int32_t>(component.GetRuntimeTypeIndex()), &component };
    ComponentsChanged();
    component.SetGameObjectInternal(this);
}

void GameObject::EraseComponentAt(int32_t index, bool tellRemoval)
{
    Zeroza::Component* component = m_Component[index].component;
    m_Component.erase(m_Component.begin() + index);
    ComponentsChanged();
    component->SetGameObjectInternal(nullptr);
    if (!tellRemoval)
    {
        RecomputeSupportedMessages();
        return;
    }
    MessageData data;
    data.type = &Zeroza::Component::GetTypeInfo();
    data.value = reinterpret_cast<intptr_t>(component);
    // A handler may destroy this game object.
    const int32_t selfID = GetInstanceID();
    DeliverMessage(kOnDidRemoveComponent, data);
    if (StillExists(*this, selfID))
        RecomputeSupportedMessages();
}

void GameObject::ForgetUnwokenComponent(const Zeroza::Component& component)
{
    const int32_t index = IndexOfComponent(component);
    if (index >= 0)
    {
        m_Component.erase(m_Component.begin() + index);
        ComponentsChanged();
    }
}

// What settling the list would keep: a lookup before waking (another object's
// awake, an added component) may meet components destroyed meanwhile or held
// by another game object. Settled lists are not checked.
bool GameObject::WouldKeepListedComponent(const ComponentPair& pair) const
{
    if (!m_ComponentsUnsettled)
        return true;
    if (!Object::IsLiveObjectOfType(pair.component, *GetTypeByRuntimeTypeIndex(static_cast<uint32_t>(pair.typeIndex))))
        return false;
    return pair.component->GetGameObjectPtr() == this || !pair.component->IsListedByItsGameObject();
}

Zeroza::Component* GameObject::FindComponentDerivedFrom(const TypeInfo& type) const
{
    for (const ComponentPair& pair : m_Component)
    {
        if (IsDerivedFromIndex(static_cast<uint32_t>(pair.typeIndex), type) && WouldKeepListedComponent(pair))
            return pair.component;
    }
    return nullptr;
}

Zeroza::Component* GameObject::FindComponentOfExactType(const TypeInfo& type) const
{
    for (const ComponentPair& pair : m_Component)
    {
        if (static_cast<uint32_t>(pair.typeIndex) == type.runtimeTypeIndex && WouldKeepListedComponent(pair))
            return pair.component;
    }
    return nullptr;
}

Zeroza::Component* GameObject::FindComponentInParents(const TypeInfo& type) const
{
    for (const GameObject* gameObject = this; gameObject != nullptr;)
    {
        if (Zeroza::Component* component = gameObject->FindComponentDerivedFrom(type))
            return component;
        Transform* transform = gameObject->GetTransform();
        Transform* parent = transform != nullptr ? transform->GetParent() : nullptr;
        gameObject = parent != nullptr ? parent->GetGameObjectPtr() : nullptr;
    }
    return nullptr;
}

namespace
{
    thread_local uint64_t t_ComponentLookupSteps = 0;
    // Shorter lists are cheaper to go over than to index.
    constexpr size_t kIndexedFromLength = 32;
}

uint64_t GameObject::GetComponentLookupSteps()
{
    return t_ComponentLookupSteps;
}

int32_t GameObject::IndexOfComponent(const Zeroza::Component& component) const
{
    const size_t count = m_Component.size();
    if (m_ComponentIndex == nullptr && count >= kIndexedFromLength && m_LookupStepsSinceChange >= count)
    {
        // Paid for by the scans it replaces; a list that changes between
        // lookups is never indexed.
        m_ComponentIndex = std::make_unique<ComponentIndex>();
        m_ComponentIndex->firstPlace.reserve(count);
        for (size_t i = 0; i < count; ++i)
            m_ComponentIndex->firstPlace.emplace(m_Component[i].component, static_cast<int32_t>(i));
        t_ComponentLookupSteps += count;
    }
    if (m_ComponentIndex != nullptr)
    {
        ++t_ComponentLookupSteps;
        const auto found = m_ComponentIndex->firstPlace.find(&component);
        return found != m_ComponentIndex->firstPlace.end() ? found->second : -1;
    }
    for (size_t i = 0; i < count; ++i)
    {
        if (m_Component[i].component == &component)
        {
            t_ComponentLookupSteps += i + 1;
            m_LookupStepsSinceChange += i + 1;
            return static_cast<int32_t>(i);
        }
    }
    t_ComponentLookupSteps += count;
    m_LookupStepsSinceChange += count;
    return -1;
}

uint32_t GameObject::ComputeMessageMask() const
{
    uint32_t mask = 0;
    for (const ComponentPair& pair : m_Component)
    {
        if (pair.component != nullptr && WouldKeepListedComponent(pair))
            mask |= pair.component->GetHandledMessageMask();
    }
    return mask;
}

void GameObject::RecomputeSupportedMessages()
{
    if ((m_ActivationPhase & kBeingDestroyed) != 0)
        return;
    const uint32_t old = m_MessageMask;
    m_MessageMask = ComputeMessageMask();
    if (m_MessageMask == old)
        return;
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        if (WouldKeepListedComponent(m_Component[i]))
            m_Component[i].component->HandledMessageMaskChanged(m_MessageMask);
    }
}

// Layers index 32-bit masks, whether set or read from a file.
bool GameObject::RefuseLayerOutOfRange(uint32_t layer) const
{
    if (layer < 32)
        return false;
    LogWithContext("A game object can only be in one layer. The layer needs to be in the range [0...31]", kLogError, *this);
    return true;
}

void GameObject::SetLayer(uint32_t layer)
{
    if (RefuseLayerOutOfRange(layer))
        return;
    m_Layer = layer;
    DeliverMessage(kOnLayersChanged);
}

void GameObject::SetTag(uint16_t tag)
{
    m_Tag = tag;
    UpdateActiveListMembership();
    DeliverMessage(kOnLayersChanged);
}

void GameObject::SendMessage(const MessageIdentifier& message, const MessageData& data)
{
    if ((GetObjectCallbackRestrictionFlags() & kObjectCallbackRestrictedDuringAwake) != 0)
    {
        // The name comes from the file: quote no more of it than leaves room for
        // the message's own name, or a long name costs its whole length per
        // message and pushes out what the warning is about. The quote ends
        // between characters.
        char text[512];
        constexpr size_t kQuotedNameBytes = 256;
        const char* name = GetName();
        size_t quoted = strnlen(name, kQuotedNameBytes + 1);
        if (quoted > kQuotedNameBytes)
        {
            quoted = kQuotedNameBytes;
            while (quoted > 0 && (static_cast<uint8_t>(name[quoted]) & 0xC0u) == 0x80u)
                --quoted;
        }
        FormatToBuffer(text, sizeof(text), "SendMessage cannot be called during Awake, CheckConsistency, or OnValidate (%.*s: %s)",
                       static_cast<int>(quoted), name, message.name);
        LogWithContext(text, kLogScriptingWarning, *this);
    }
    DeliverMessage(message, data);
}

void GameObject::DeliverMessage(const MessageIdentifier& message, const MessageData& data)
{
    // A handler may destroy components, its own or others: each one still
    // listed hears the message once. It may destroy this GameObject: delivery
    // stops once its id no longer names it in memory: an unloaded stored
    // object is not read back from its file to be compared.
    SettleLoadedComponents();
    const int32_t selfID = GetInstanceID();
    const MessageHandlerRegistry& registry = GetMessageHandlerRegistry();
    bool destroyed = false;
    const auto components = [&]() -> const dynamic_array<ComponentPair>* { return destroyed ? nullptr : &m_Component; };
    const auto handles = [&](const ComponentPair& pair) {
        return registry.Supports(static_cast<uint32_t>(pair.typeIndex), message.messageID);
    };
    VisitEachOnce(components, handles, [&](const ComponentPair& pair) {
        HandleMessage(registry.GetClassEntry(static_cast<uint32_t>(pair.typeIndex)), pair.component, message.messageID, data);
        destroyed = selfID != 0 && FindLiveObject(selfID) != this;
    });
}

bool GameObject::AnyComponentHandles(const MessageIdentifier& message) const
{
    const MessageHandlerRegistry& registry = GetMessageHandlerRegistry();
    for (const ComponentPair& pair : m_Component)
    {
        const uint32_t index = static_cast<uint32_t>(pair.typeIndex);
        if (registry.Supports(index, message.messageID) && registry.HasMessageCallback(pair.component, index, message))
            return true;
    }
    return false;
}

uint64_t GameObject::GetSceneCullingMask() const
{
    Transform* transform = GetTransform();
    const Scene* scene = transform != nullptr ? transform->GetSceneHandle() : nullptr;
    if (scene == nullptr)
        scene = GetCurrentScene();
    return scene != nullptr ? scene->cullingMask : ~uint64_t(0);
}

void GameObject::ReportReferencedObjects(GarbageCollector& collector) const
{
    for (const ComponentPair& pair : m_Component)
    {
        if (!m_ComponentsUnsettled || Object::IsLiveObjectOfType(pair.component, Zeroza::Component::GetTypeInfo()))
            collector.MarkReferenced(pair.component->GetInstanceID());
    }
}

void GameObject::CopyFieldsForClone(const GameObject& source, GameObject& destination)
{
    destination.m_Layer = source.m_Layer;
    destination.m_Tag = source.m_Tag;
    destination.m_IsActive = source.m_IsActive;
    destination.m_Name = source.m_Name;
    destination.m_ActiveInHierarchyCache = kActiveUnknown;
}

void SendMessageIfSupported(Object& object, const MessageIdentifier& message, const MessageData& data)
{
    const MessageHandlerRegistry& registry = GetMessageHandlerRegistry();
    const uint32_t index = object.GetRuntimeTypeIndex();
    if (registry.Supports(index, message.messageID))
        HandleMessage(registry.GetClassEntry(index), &object, message.messageID, data);
}
