#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "objects/gameobjects/Behaviour.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/managers/BehaviourListNode.h"

// Everything the test components do is appended here as "<name> <event>".
std::vector<std::string>& TestTrace();

// A behaviour that joins the per-frame manager with its execution order and
// traces its hooks, awakes, deactivations and messages.
class TracingBehaviour : public Behaviour
{
    VISTREL_CLASS(TracingBehaviour, Behaviour)
public:
    explicit TracingBehaviour(MemLabelId label) : Behaviour(label) { m_Node.owner = this; }
    ~TracingBehaviour() override { m_Node.Unlink(); }

    void AwakeFromLoad(int32_t mode) override;
    void Deactivate(int32_t mode) override;
    void NotifyScriptHook0() override;
    void NotifyScriptHook2() override;
    void NotifyScriptHook1() override;
    void AddToManager() override;
    void RemoveFromManager() override;
    uint32_t GetHandledMessageMask() const override { return handledMask; }
    void HandledMessageMaskChanged(uint32_t mask) override;
    void BeforeRemove() override;

    void OnTestInt(const MessageData& data);

    std::string name;
    int32_t executionOrder = 0;
    uint32_t handledMask = 0;
    // Run from the per-frame hook or the deactivation hook when set.
    void (*onUpdate)(TracingBehaviour& self) = nullptr;
    void (*onDeactivate)(TracingBehaviour& self) = nullptr;
    void (*onTestInt)(TracingBehaviour& self) = nullptr;
    // Run when the game object is about to be destroyed, as a script's destroy callback runs.
    void (*onBeforeRemove)(TracingBehaviour& self) = nullptr;
    // Run last on joining and on leaving the manager, as a script's enable and
    // disable callbacks run: they may destroy this behaviour.
    void (*onJoin)(TracingBehaviour& self) = nullptr;
    void (*onLeave)(TracingBehaviour& self) = nullptr;
    // The object a hook acts on, by id so that a hook never touches it once freed.
    int32_t peerID = 0;

private:
    BehaviourListNode m_Node;
};

// A component that handles no message.
class SilentComponent : public Zeroza::Component
{
    VISTREL_CLASS(SilentComponent, Zeroza::Component)
public:
    explicit SilentComponent(MemLabelId label) : Zeroza::Component(label) {}
};

// A component that is no behaviour and traces its awakes and deactivations.
class TracingComponent : public Zeroza::Component
{
    VISTREL_CLASS(TracingComponent, Zeroza::Component)
public:
    explicit TracingComponent(MemLabelId label) : Zeroza::Component(label) {}

    void AwakeFromLoad(int32_t mode) override;
    void Deactivate(int32_t mode) override;
    void BeforeRemove() override;

    std::string name;
    void (*onBeforeRemove)(TracingComponent& self) = nullptr;
};

// A component with serialized data: a number and a reference to another object.
class LinkingComponent : public Zeroza::Component
{
    VISTREL_CLASS(LinkingComponent, Zeroza::Component)
    VISTREL_DECLARE_TRANSFER
public:
    explicit LinkingComponent(MemLabelId label) : Zeroza::Component(label) {}

    int32_t number = 0;
    EditorExtension* target = nullptr;
};

// A component whose class has no factory, as for a class the build cannot create.
class UncreatableComponent : public Zeroza::Component
{
    VISTREL_CLASS(UncreatableComponent, Zeroza::Component)
public:
    explicit UncreatableComponent(MemLabelId label) : Zeroza::Component(label) {}
    // Built by hand, since the class registry cannot build one.
    static UncreatableComponent* Make();
};

// Inherits every handler of TracingBehaviour.
class DerivedTracingBehaviour : public TracingBehaviour
{
    VISTREL_CLASS(DerivedTracingBehaviour, TracingBehaviour)
public:
    explicit DerivedTracingBehaviour(MemLabelId label) : TracingBehaviour(label) {}
};

extern MessageIdentifier kTestIntMessage;

template<typename T>
T* NewObject()
{
    return static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
}

// A GameObject with a Transform, named, optionally under a parent, not yet active.
GameObject& MakeGameObject(const char* name, GameObject* parent = nullptr);
// A chain of `depth` game objects, each the only child of the one before,
// linked as a loaded scene links them (re-parenting checks walk every ancestor).
// None is active yet. Answers the root; `bottom` receives the last one.
GameObject& MakeChain(int depth, GameObject*& bottom);
template<typename T>
T& AddTracing(GameObject& gameObject, const char* name, int32_t executionOrder = 0)
{
    T* component = NewObject<T>();
    component->name = name;
    if constexpr (std::is_base_of_v<TracingBehaviour, T>)
        component->executionOrder = executionOrder;
    gameObject.AppendComponent(*component);
    return *component;
}
// Destroys a GameObject tree with its components.
void DestroyGameObjectTree(GameObject& gameObject);
