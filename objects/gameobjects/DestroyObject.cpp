#include "objects/gameobjects/DestroyObject.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/log/Log.h"
#include "core/utilities/FirstThrow.h"
#include "objects/gameobjects/Behaviour.h"
#include "objects/gameobjects/Component.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/transforms/Transform.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/ObjectLog.h"

namespace
{
    bool IsBeingDestroyed(const GameObject* gameObject)
    {
        return gameObject != nullptr && (gameObject->GetActivationPhase() & GameObject::kBeingDestroyed) != 0;
    }

    // Only in memory: a script may unload a stored object (deleted, still in
    // its file), which a loading look-up would read back.
    bool StillExists(const GameObject& gameObject, int32_t instanceID)
    {
        return instanceID == 0 || FindLiveObject(instanceID) == &gameObject;
    }

    // A destroy on this thread whose subtree is still being told, or freed. A
    // script told, or a handler told of a Transform's destroy, may destroy an
    // ancestor of it: freeing that at once would leave the rest of the subtree
    // untold, or free what this destroy is still freeing, so the ancestor's
    // destroy waits until this one ends.
    struct TellingDestroy
    {
        struct Deferred
        {
            int32_t instanceID;
            int32_t mode;
        };
        GameObject& gameObject;
        int32_t instanceID;
        TellingDestroy* outer;
        std::vector<Deferred> deferred;
    };
    thread_local TellingDestroy* t_TellingDestroys = nullptr;

    // Lists a destroy as telling for its lifetime, however it ends.
    class TellingScope
    {
    public:
        explicit TellingScope(TellingDestroy& destroy) : m_Destroy(destroy) { t_TellingDestroys = &destroy; }
        ~TellingScope() { t_TellingDestroys = m_Destroy.outer; }
        TellingScope(const TellingScope&) = delete;
        TellingScope& operator=(const TellingScope&) = delete;

    private:
        TellingDestroy& m_Destroy;
    };

    // Marked trees that an activation pass still walks, by instance id, and
    // the destroys of their ancestors noted meanwhile, which would be refused
    // while the pass runs: both wait for the thread's outermost pass to end.
    thread_local std::vector<int32_t> t_WaitingForPasses;
    thread_local std::vector<TellingDestroy::Deferred> t_AncestorsWaitingForPasses;

    // True when `gameObject` goes with `ancestor`'s destroy: the ancestor's
    // Transform is above its own, and every parent Transform between them is
    // held by its game object (the destroy's walk stops at one that is not).
    // Asked for each destroy while a deep object is told: the hierarchy rules
    // out an object elsewhere at once, and only an ancestor costs the walk.
    bool GoesWith(GameObject& gameObject, const GameObject& ancestor)
    {
        const Transform* transform = gameObject.GetTransform();
        const Transform* above = ancestor.GetTransform();
        if (transform == nullptr || above == nullptr || !transform->IsBelow(*above))
            return false;
        Transform* parent = transform->GetParent();
        while (parent != nullptr && parent != above && GetGameObjectOfChild(*parent) != nullptr)
            parent = parent->GetParent();
        // A Transform the ancestor lists but that names another game object ends the walk too.
        return parent == above && GetGameObjectOfChild(*parent) == &ancestor;
    }

    // The outermost destroy still telling a subtree that `gameObject`'s would free.
    TellingDestroy* TellingDestroyWithin(const GameObject& gameObject)
    {
        TellingDestroy* found = nullptr;
        for (TellingDestroy* walk = t_TellingDestroys; walk != nullptr; walk = walk->outer)
        {
            if (StillExists(walk->gameObject, walk->instanceID) && GoesWith(walk->gameObject, gameObject))
                found = walk;
        }
        return found;
    }

    // Marking tells scripts, which may place copies under an object of the
    // subtree or take children out: the walk reads the children afresh and
    // starts over whenever a child's scripts changed the list. Should an object
    // go meanwhile, the walk of its children stops. Its own stack, as every walk
    // of a subtree here: a loaded hierarchy can be deeper than the call stack allows.
    // Keeps the first throw of a notice: the walk tells the rest all the same.
    void MarkSubtreeBeingDestroyed(GameObject& root, FirstThrow& thrown)
    {
        struct Frame
        {
            GameObject* gameObject;
            int32_t instanceID;
            size_t next;
            // The child being marked, and how many children there were then.
            Transform* child;
            size_t count;
        };
        std::vector<Frame> frames;
        const auto mark = [&frames, &thrown](GameObject& gameObject) {
            const int32_t instanceID = gameObject.GetInstanceID();
            thrown.Run([&] { gameObject.MarkBeingDestroyed(); });
            if (StillExists(gameObject, instanceID))
                frames.push_back({ &gameObject, instanceID, 0, nullptr, 0 });
        };
        mark(root);
        while (!frames.empty())
        {
            Frame& frame = frames.back();
            if (!StillExists(*frame.gameObject, frame.instanceID))
            {
                frames.pop_back();
                continue;
            }
            const Transform* transform = frame.gameObject->GetTransform();
            if (frame.child != nullptr)
            {
                const bool unchanged = transform != nullptr && transform->GetChildren().size() == frame.count &&
                                       transform->GetChildren()[frame.next] == frame.child;
                frame.next = unchanged ? frame.next + 1 : 0;
                frame.child = nullptr;
            }
            if (transform == nullptr)
            {
                frames.pop_back();
                continue;
            }
            const std::vector<Transform*>& children = transform->GetChildren();
            if (frame.next >= children.size())
            {
                // Reordered round the child it was told as, a script may have
                // moved one not marked yet in front of it, the list otherwise alike.
                const auto unmarked = std::find_if(children.begin(), children.end(), [](Transform* child) {
                    const GameObject* childObject = GetGameObjectOfChild(*child);
                    return childObject != nullptr && !IsBeingDestroyed(childObject);
                });
                if (unmarked == children.end())
                {
                    frames.pop_back();
                    continue;
                }
                frame.next = static_cast<size_t>(unmarked - children.begin());
            }
            Transform* child = children[frame.next];
            GameObject* childObject = GetGameObjectOfChild(*child);
            if (childObject == nullptr || IsBeingDestroyed(childObject))
            {
                ++frame.next;
                continue;
            }
            frame.child = child;
            frame.count = transform->GetChildren().size();
            mark(*childObject); // may move the frames
        }
    }

    // The game objects below `gameObject` that go with it, each after its parent.
    template<class Visit>
    void ForEachBelow(GameObject& gameObject, const Visit& visit)
    {
        std::vector<GameObject*> pending{ &gameObject };
        while (!pending.empty())
        {
            GameObject* current = pending.back();
            pending.pop_back();
            current->SettleLoadedComponents();
            Transform* transform = current->GetTransform();
            if (transform == nullptr)
                continue;
            const std::vector<Transform*>& children = transform->GetChildren();
            for (auto child = children.rbegin(); child != children.rend(); ++child)
            {
                if (GameObject* childObject = GetGameObjectOfChild(**child))
                {
                    if (!visit(*childObject))
                        return;
                    pending.push_back(childObject);
                }
            }
        }
    }

    // A child Transform whose game object does not hold it is detached, not
    // destroyed. When that object goes with the subtree, the link would be
    // left pointing at freed memory and the re-parenting refused for it, so
    // it is dropped while every object of the subtree is still there.
    void DropLinksToMarkedGameObjects(GameObject& gameObject)
    {
        const auto dropLinks = [](GameObject& owner) {
            if (Transform* transform = owner.GetTransform())
            {
                for (Transform* child : transform->GetChildren())
                {
                    if (GetGameObjectOfChild(*child) == nullptr && IsBeingDestroyed(child->GetGameObjectPtr()))
                        child->SetGameObjectInternal(nullptr);
                }
            }
        };
        dropLinks(gameObject);
        ForEachBelow(gameObject, [&](GameObject& below) {
            dropLinks(below);
            return true;
        });
    }

    // True when `test` holds for the game object or any game object below it
    // that goes with it.
    template<class Test>
    bool AnyOfSubtree(GameObject& gameObject, const Test& test)
    {
        bool found = test(gameObject);
        if (!found)
            ForEachBelow(gameObject, [&](GameObject& below) {
                found = test(below);
                return !found;
            });
        return found;
    }

    // A pass on any object of the subtree still walks it: destroying the subtree
    // would free what that walk is about to touch.
    bool SubtreeRunsActivationPass(GameObject& gameObject)
    {
        return AnyOfSubtree(gameObject,
                            [](const GameObject& o) { return (o.GetActivationPhase() & GameObject::kActivationPassRunning) != 0; });
    }

    bool IsMarkedNotDestroyable(const Object& object) { return (object.GetHideFlags() & kHideFlagNotDestroyableNow) != 0; }

    bool SubtreeHoldsObjectNotDestroyable(GameObject& gameObject)
    {
        return AnyOfSubtree(gameObject, [](GameObject& o) {
            if (IsMarkedNotDestroyable(o))
                return true;
            // Asked before a destroy, which would settle it: only what it keeps counts.
            o.SettleLoadedComponents();
            for (int32_t i = 0; i < o.GetComponentCount(); ++i)
            {
                if (IsMarkedNotDestroyable(*o.ComponentAt(i)))
                    return true;
            }
            return false;
        });
    }

    // The last child still to take out. One already out of the registry is
    // being freed, its handlers told of its destroy (one of which may be
    // destroying this subtree): it refuses re-parenting, and the parent's own
    // removal makes it a root. So does one whose detach was refused (the game
    // object it names being destroyed meanwhile, say).
    Transform* LastChildToTakeOut(const Transform& transform, const std::unordered_set<const Transform*>& refused)
    {
        const std::vector<Transform*>& children = transform.GetChildren();
        for (auto child = children.rbegin(); child != children.rend(); ++child)
        {
            const int32_t id = (*child)->GetInstanceID();
            if ((id == 0 || FindLiveObject(id) == *child) && refused.count(*child) == 0)
                return *child;
        }
        return nullptr;
    }

    // Whether the class of any listed component takes the message at all.
    bool AnyComponentSupports(const GameObject& gameObject, const MessageIdentifier& message)
    {
        const MessageHandlerRegistry& registry = GetMessageHandlerRegistry();
        for (int32_t i = 0; i < gameObject.GetComponentCount(); ++i)
        {
            if (registry.Supports(gameObject.ComponentAt(i)->GetRuntimeTypeIndex(), message.messageID))
                return true;
        }
        return false;
    }

    // Children first, the last child first; the Transform, at index 0, is the
    // last component to go. A destroyed Transform leaves its parent's children.
    // A handler that throws as one goes leaves the rest to go: the first throw
    // is kept in `thrown`.
    void DestroyMarkedSubtree(GameObject& root, FirstThrow& thrown)
    {
        std::vector<GameObject*> pending{ &root };
        std::unordered_set<const Transform*> refused;
        while (!pending.empty())
        {
            GameObject& gameObject = *pending.back();
            Transform* transform = gameObject.GetTransform();
            if (Transform* child = transform != nullptr ? LastChildToTakeOut(*transform, refused) : nullptr)
            {
                if (GameObject* childObject = GetGameObjectOfChild(*child))
                {
                    pending.push_back(childObject);
                    continue;
                }
                // A handler that throws as it leaves counts as a refusal: asked
                // again, it could throw for good.
                bool detached = false;
                thrown.Run([&] { detached = child->SetParent(nullptr); });
                if (!detached)
                    refused.insert(child);
                continue;
            }
            pending.pop_back();
            // Below the root the parent is the entry before, which goes later.
            const bool goesWithParent = transform != nullptr && !pending.empty() && transform->GetParent() == pending.back()->GetTransform();
            // Each removal is told only when a component could hear it: going
            // over every one left for each one removed is quadratic in their count.
            const bool removalHeard = AnyComponentSupports(gameObject, kOnDidRemoveComponent);
            while (gameObject.GetComponentCount() > 0)
            {
                const int32_t last = gameObject.GetComponentCount() - 1;
                Zeroza::Component* component = gameObject.ComponentAt(last);
                // A handler told of the removal may destroy it at once. Looked for
                // only then: one still being loaded is not live yet.
                const int32_t componentID = component->GetInstanceID();
                const bool toldLive = removalHeard && FindLiveObject(componentID) == component;
                thrown.Run([&] { gameObject.EraseComponentAt(last, removalHeard); });
                if (toldLive && FindLiveObject(componentID) != component)
                    continue;
                if (goesWithParent && component == transform)
                    transform->MarkGoingWithParent();
                thrown.Run([component] { Object::DestroyAndUnregister(component); });
            }
            thrown.Run([&gameObject] { Object::DestroyAndUnregister(&gameObject); });
        }
    }

    // Frees a marked subtree; the destroys of ancestors that wait for it are
    // added to `deferred`, and the first throw is kept in `thrown`.
    void FreeMarkedSubtree(GameObject& gameObject, std::vector<TellingDestroy::Deferred>& deferred, FirstThrow& thrown)
    {
        TellingDestroy freeing{ gameObject, gameObject.GetInstanceID(), t_TellingDestroys, {} };
        {
            const TellingScope scope(freeing);
            DropLinksToMarkedGameObjects(gameObject);
            DestroyMarkedSubtree(gameObject, thrown);
        }
        deferred.insert(deferred.end(), freeing.deferred.begin(), freeing.deferred.end());
    }

    void DestroyAncestors(const std::vector<TellingDestroy::Deferred>& deferred, FirstThrow& thrown);

    void DestroyGameObject(GameObject& gameObject, int32_t mode)
    {
        if (IsBeingDestroyed(&gameObject))
            return;
        gameObject.SettleLoadedComponents();
        if (TellingDestroy* within = TellingDestroyWithin(gameObject))
        {
            within->deferred.push_back({ gameObject.GetInstanceID(), mode });
            return;
        }
        if (SubtreeRunsActivationPass(gameObject))
        {
            LogWithContext("Cannot destroy GameObject while it is being activated or deactivated.", kLogError, gameObject);
            return;
        }
        // Components are disabled before any of them hears it is about to be removed.
        // Once the pass ends, objects moved or flagged active meanwhile are walked
        // again, and scripts enabled there may destroy this one at once.
        const int32_t instanceID = gameObject.GetInstanceID();
        gameObject.Deactivate(mode);
        if (!StillExists(gameObject, instanceID))
            return;
        TellingDestroy telling{ gameObject, instanceID, t_TellingDestroys, {} };
        // A notice that throws leaves the subtree marked and partly told: the
        // destroy goes on, and the caller gets the throw once it is done.
        FirstThrow thrown;
        {
            const TellingScope scope(telling);
            MarkSubtreeBeingDestroyed(gameObject, thrown);
            // A script disabled there may have activated it again (its parent,
            // recursively) and left it be: now that activation is refused, what
            // woke hears it is disabled before it goes.
            if (StillExists(gameObject, instanceID))
                thrown.Run([&] { gameObject.RefreshActivation(); });
        }
        // Scripts told may have moved an object whose pass runs into the tree.
        if (StillExists(gameObject, instanceID) && SubtreeRunsActivationPass(gameObject))
        {
            t_WaitingForPasses.push_back(instanceID);
            t_AncestorsWaitingForPasses.insert(t_AncestorsWaitingForPasses.end(), telling.deferred.begin(), telling.deferred.end());
        }
        else
        {
            if (StillExists(gameObject, instanceID))
                FreeMarkedSubtree(gameObject, telling.deferred, thrown);
            DestroyAncestors(telling.deferred, thrown);
        }
        thrown.Rethrow();
    }

    void DestroyAncestors(const std::vector<TellingDestroy::Deferred>& deferred, FirstThrow& thrown)
    {
        for (const TellingDestroy::Deferred& destroy : deferred)
        {
            if (GameObject* ancestor = FindLiveGameObject(destroy.instanceID))
                thrown.Run([&] { DestroyGameObject(*ancestor, destroy.mode); });
        }
    }

    void DestroyComponent(Zeroza::Component& component, int32_t mode)
    {
        GameObject* gameObject = component.GetGameObjectPtr();
        // Read from a damaged file, a component names until it wakes a game
        // object that may not list it (or be gone): that one has nothing to remove.
        if (gameObject == nullptr || !component.IsListedByItsGameObject())
        {
            Object::DestroyAndUnregister(&component);
            return;
        }
        if (component.Is<Transform>())
        {
            LogFormat(kLogError, "Can't destroy the Transform of '%s'; destroy its GameObject instead.", gameObject->GetName());
            return;
        }
        // It goes with its game object, whose destruction tells it once, in its
        // turn, and frees it: telling it here could tell it a second time.
        if (IsBeingDestroyed(gameObject))
            return;
        // Disabled first (also when its game object's deactivation has not
        // reached it yet), then told it is about to be removed; either hook may
        // destroy the component itself.
        const int32_t instanceID = component.GetInstanceID();
        auto destroyedMeanwhile = [&] { return FindLiveObject(instanceID) != &component; };
        // One attached below where a deactivation has yet to reach woke inactive.
        // Destroyed again from its own notice, it is disabled already.
        const bool heldBack = gameObject->IsHeldBack(component);
        const bool wasActive = ((gameObject->IsActiveInHierarchy() && !heldBack) || gameObject->IsAwaitingDeactivation(component)) &&
                               !GameObject::IsDisabledForRemoval(component);
        const uint32_t activationCount = gameObject->GetActivationCount();
        if (wasActive)
            component.Deactivate(mode);
        if (destroyedMeanwhile())
            return;
        if (wasActive)
            GameObject::MarkDisabledForRemoval(component);
        GameObject::TellOfRemoval(component);
        if (wasActive)
            GameObject::UnmarkDisabledForRemoval(instanceID);
        if (destroyedMeanwhile())
            return;
        // A script told may have activated the game object again, and so the
        // component: a behaviour says so, any other woke if a pass woke all of
        // its game object since (also one deactivated and activated again
        // there), or, attached held back, the walk for what woke so.
        const bool activatedMeanwhile =
            component.Is<Behaviour>()
                ? static_cast<Behaviour&>(component).IsRegisteredWithManager()
                : (gameObject->GetActivationCount() != activationCount || (heldBack && !gameObject->IsHeldBack(component))) &&
                      gameObject->IsActiveInHierarchy();
        if (activatedMeanwhile)
        {
            component.Deactivate(mode);
            if (destroyedMeanwhile())
                return;
        }
        // Off the list, it is freed here or never: a handler told of the
        // removal that throws passes its throw on once it is gone.
        FirstThrow thrown;
        thrown.Run([&] { gameObject->EraseComponentAt(gameObject->IndexOfComponent(component)); });
        // A handler told of the removal may have destroyed it already.
        if (!destroyedMeanwhile())
            thrown.Run([&component] { Object::DestroyAndUnregister(&component); });
        thrown.Rethrow();
    }
}

void DestroyObjectWithChecks(Object* object, int32_t mode)
{
    if (object == nullptr)
        return;
    if (object->Is<GameObject>())
        DestroyGameObject(static_cast<GameObject&>(*object), mode);
    else if (object->Is<Zeroza::Component>())
        DestroyComponent(static_cast<Zeroza::Component&>(*object), mode);
    else
        Object::DestroyAndUnregister(object);
}

void FreeDestroysWaitingForActivationPasses()
{
    std::vector<int32_t> waiting;
    waiting.swap(t_WaitingForPasses);
    std::vector<TellingDestroy::Deferred> ancestors;
    ancestors.swap(t_AncestorsWaitingForPasses);
    FirstThrow thrown;
    for (int32_t instanceID : waiting)
    {
        if (GameObject* gameObject = FindLiveGameObject(instanceID))
            FreeMarkedSubtree(*gameObject, ancestors, thrown);
    }
    DestroyAncestors(ancestors, thrown);
    thrown.Rethrow();
}

bool CheckCanDestroyObject(Object* object)
{
    if (object == nullptr)
        return true;
    const bool refused = object->Is<GameObject>() ? SubtreeHoldsObjectNotDestroyable(static_cast<GameObject&>(*object))
                                                  : IsMarkedNotDestroyable(*object);
    if (!refused)
        return true;
    const std::string message = std::string("Destroying object \"") + object->GetName() + "\" is not allowed at this time.";
    LogWithContext(message.c_str(), kLogError, *object);
    return false;
}

namespace
{
    // The mark alone: a game object's own setter would hand all of its flags
    // to its components, over their own marks.
    void SetMarkedNotDestroyable(Object& object, bool marked)
    {
        const uint32_t flags = object.GetHideFlags();
        object.Object::SetHideFlags(marked ? flags | kHideFlagNotDestroyableNow : flags & ~kHideFlagNotDestroyableNow);
    }

    template<class Visit>
    void ForEachComponentOfGameObject(Object& object, const Visit& visit)
    {
        if (!object.Is<GameObject>())
            return;
        GameObject& gameObject = static_cast<GameObject&>(object);
        gameObject.SettleLoadedComponents();
        for (int32_t i = 0; i < gameObject.GetComponentCount(); ++i)
            visit(*gameObject.ComponentAt(i));
    }
}

NotDestroyableScope::NotDestroyableScope(Object& object) : m_Object(object), m_WasMarked(IsMarkedNotDestroyable(object))
{
    if (m_WasMarked)
        return;
    SetMarkedNotDestroyable(m_Object, true);
    ForEachComponentOfGameObject(m_Object, [this](Zeroza::Component& component) {
        if (IsMarkedNotDestroyable(component))
            m_ComponentsMarkedBefore.push_back(component.GetInstanceID());
        else
            SetMarkedNotDestroyable(component, true);
    });
}

NotDestroyableScope::~NotDestroyableScope()
{
    if (m_WasMarked)
        return;
    SetMarkedNotDestroyable(m_Object, false);
    // Also those attached meanwhile, which took the game object's mark.
    ForEachComponentOfGameObject(m_Object, [this](Zeroza::Component& component) {
        if (std::find(m_ComponentsMarkedBefore.begin(), m_ComponentsMarkedBefore.end(), component.GetInstanceID()) ==
            m_ComponentsMarkedBefore.end())
            SetMarkedNotDestroyable(component, false);
    });
}
