/*
 * Gives tests components that log their hooks as strings in one shared trace, and helpers that
 * build and tear down game object trees. A traced hook appends its line first and then runs the
 * test's function pointer, if set, so a test can act in the middle of an engine call and
 * afterwards compare the order of events. Objects come from the class registry, except the
 * abstract class, which is built by hand.
 */
#include "objects/gameobjects/tests/TestComponents.h"

#include "objects/managers/BehaviourManager.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/MessageParameterTypes.h"
#include "objects/types/ObjectTransfer.h"

MessageIdentifier kTestIntMessage("TestIntMessage", MessageIdentifier::kNoOptions, &MessageParameterType::Int);

namespace
{
    // Runs as the class's initializer, so the handler is tied to TracingBehaviour's type once, not
    // to its instances.
    void RegisterTracingHandlers()
    {
        GetMessageHandlerRegistry().RegisterMessageCallback(TracingBehaviour::GetTypeInfo(), kTestIntMessage,
                                                            VISTREL_MESSAGE_HANDLER(TracingBehaviour, OnTestInt),
                                                            &MessageParameterType::Int);
    }
}

VISTREL_IMPLEMENT_CLASS(TracingBehaviour, 900100, { .initialize = &RegisterTracingHandlers });
VISTREL_IMPLEMENT_CLASS(SilentComponent, 900101, {});
VISTREL_IMPLEMENT_CLASS(DerivedTracingBehaviour, 900102, {});
VISTREL_IMPLEMENT_CLASS(LinkingComponent, 900103, {});
VISTREL_IMPLEMENT_CLASS(TracingComponent, 900105, {});
VISTREL_IMPLEMENT_CLASS(UncreatableComponent, 900104, { .isAbstract = true });

UncreatableComponent* UncreatableComponent::Make()
{
    auto* component = new (AllocateObjectMemory(sizeof(UncreatableComponent), alignof(UncreatableComponent), MemLabelId::BaseObject))
        UncreatableComponent(MemLabelId::BaseObject);
    // Creation through the registry is bypassed here, so the id has to be assigned by hand.
    Object::AssignNewInstanceID(*component);
    return component;
}

template<class TransferFunction>
void LinkingComponent::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    TRANSFER(number);
    TransferObjectPointer(transfer, target, "target", "PPtr<EditorExtension>");
}

VISTREL_IMPLEMENT_TRANSFER(LinkingComponent)

std::vector<std::string>& TestTrace()
{
    // Created on first use and shared by all callers; lines pile up until a caller clears them.
    static std::vector<std::string> trace;
    return trace;
}

void TracingBehaviour::AwakeFromLoad(int32_t mode)
{
    // Traced ahead of the base call, so whatever that call leads to lands after this line. With
    // name "a" and mode 3 it reads "a awake 3".
    TestTrace().push_back(name + " awake " + std::to_string(mode));
    Behaviour::AwakeFromLoad(mode);
}

void TracingBehaviour::Deactivate(int32_t mode)
{
    TestTrace().push_back(name + " deactivate");
    // The base call below still uses this object, so the hook must not destroy it.
    if (onDeactivate != nullptr)
        onDeactivate(*this);
    Behaviour::Deactivate(mode);
}

void TracingBehaviour::NotifyScriptHook0()
{
    TestTrace().push_back(name + " update");
    if (onUpdate != nullptr)
        onUpdate(*this);
}

// Hook 2 traces as "fixed" and hook 1 as "late".
void TracingBehaviour::NotifyScriptHook2() { TestTrace().push_back(name + " fixed"); }
void TracingBehaviour::NotifyScriptHook1() { TestTrace().push_back(name + " late"); }

void TracingBehaviour::AddToManager()
{
    TestTrace().push_back(name + " join");
    // The execution order is read at this point, so it has to be set before the behaviour joins.
    GetBehaviourManager()->JoinPending(m_Node, executionOrder);
    if (onJoin != nullptr)
        onJoin(*this);
}

void TracingBehaviour::RemoveFromManager()
{
    TestTrace().push_back(name + " leave");
    // Unlinked before the hook runs, as the hook may destroy this behaviour. The destructor
    // unlinks again, which covers a behaviour that never left.
    m_Node.Unlink();
    if (onLeave != nullptr)
        onLeave(*this);
}

void TracingBehaviour::BeforeRemove()
{
    if (onBeforeRemove != nullptr)
        onBeforeRemove(*this);
}

void TracingComponent::AwakeFromLoad(int32_t mode)
{
    TestTrace().push_back(name + " awake " + std::to_string(mode));
    Zeroza::Component::AwakeFromLoad(mode);
}

// Unlike TracingBehaviour, this does not call the base.
void TracingComponent::Deactivate(int32_t) { TestTrace().push_back(name + " deactivate"); }

void TracingComponent::BeforeRemove()
{
    if (onBeforeRemove != nullptr)
        onBeforeRemove(*this);
}

void TracingBehaviour::HandledMessageMaskChanged(uint32_t mask)
{
    TestTrace().push_back(name + " mask " + std::to_string(mask));
}

void TracingBehaviour::OnTestInt(const MessageData& data)
{
    TestTrace().push_back(name + " int " + std::to_string(data.value));
    if (onTestInt != nullptr)
        onTestInt(*this);
}

GameObject& MakeGameObject(const char* name, GameObject* parent)
{
    GameObject* gameObject = NewObject<GameObject>();
    gameObject->Reset();
    gameObject->SetName(name);
    Transform* transform = NewObject<Transform>();
    gameObject->InsertTransformFirst(*transform);
    if (parent != nullptr)
        transform->SetParent(parent->GetTransform());
    return *gameObject;
}

GameObject& MakeChain(int depth, GameObject*& bottom)
{
    GameObject& root = MakeGameObject("root");
    bottom = &root;
    // Starts at 1 because the root counts as a level: depth 3 gives the root and two more, and
    // depth 1 leaves `bottom` at the root.
    for (int i = 1; i < depth; ++i)
    {
        GameObject& next = MakeGameObject("level");
        next.GetTransform()->AttachClonedSubtree(bottom->GetTransform());
        bottom = &next;
    }
    return root;
}

void DestroyGameObjectTree(GameObject& gameObject)
{
    Transform* transform = gameObject.GetTransform();
    // Children go before their parent, last one first. The list is read afresh on each pass, and
    // the loop ends only because destroying a child takes it out of this list.
    while (transform != nullptr && !transform->GetChildren().empty())
        DestroyGameObjectTree(*transform->GetChildren().back()->GetGameObjectPtr());
    gameObject.MarkBeingDestroyed();
    while (gameObject.GetComponentCount() > 0)
    {
        Zeroza::Component* component = gameObject.ComponentAt(gameObject.GetComponentCount() - 1);
        // Taken off the game object before it is destroyed, so the list never holds a freed
        // component. Going from the back leaves the component at the front, where MakeGameObject
        // puts the transform, until last.
        gameObject.EraseComponentAt(gameObject.GetComponentCount() - 1);
        Object::DestroyAndUnregister(component);
    }
    Object::DestroyAndUnregister(&gameObject);
}
