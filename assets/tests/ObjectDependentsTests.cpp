/*
 * Tests the lists that tie an object to its dependents: two-way links between lists, nodes
 * attached to one list at a time, and messages sent to the owners of a list's entries. The first
 * three tests use made-up owner addresses and look at order, indices and counts. The others create
 * DependentListener objects whose handler records a label and may then disturb the walk by
 * detaching, destroying, unregistering or throwing. Two rules run through the expected values: the
 * last entry fills the slot of a removed one, and a message walks from the last entry to the
 * first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "assets/dependents/ObjectDependents.h"
#include "assets/tests/AssetsTestEnvironment.h"
#include "objects/gameobjects/Component.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/managers/BatchDelete.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/ModuleMessages.h"
#include "objects/types/Object.h"

// A dependent that records the messages it gets and may drop links while handling one.
class DependentListener : public Zeroza::Component
{
    VISTREL_CLASS(DependentListener, Zeroza::Component)
public:
    explicit DependentListener(MemLabelId label) : Zeroza::Component(label) {}
    void OnModified(const MessageData&);

    // All listeners share this one record, so it shows the order of delivery across them. Clear it
    // before a send whose deliveries are to be compared.
    static std::vector<int>& Received()
    {
        static std::vector<int> received;
        return received;
    }
    int label = 0;
    // The nodes are detached in the order given, which decides which entry fills each hole.
    std::vector<DependentNode*> detachOnMessage;
    Object* destroyOnMessage = nullptr;
    // The handler deletes this list, so it must come from new and the test must not delete it
    // again.
    UserList* deleteOnMessage = nullptr;
    // Unregistered at once, destroyed later, as a batch delete does.
    Object* unregisterOnMessage = nullptr;
    // Tells its dependents from its clean-up, as a motion tells of its deletion.
    bool tellsOnCleanup = false;
    bool throwsOnMessage = false;
    // As a member, the list dies with its listener, even in the middle of a message sent through
    // it.
    UserList dependents{this};

    void CleanupBeforeDestroy() override
    {
        if (tellsOnCleanup)
        {
            // The message has to go out before Clear, which removes the very entries it is meant
            // to reach.
            dependents.SendMessage(kOnDidModifyAnimatorController);
            dependents.Clear();
        }
        Zeroza::Component::CleanupBeforeDestroy();
    }
};

void DependentListener::OnModified(const MessageData&)
{
    // Recorded before anything else, so a delivery counts even when the handler then throws or
    // destroys the sender.
    Received().push_back(label);
    for (DependentNode* other : detachOnMessage)
        ObjectDependents::DetachNode(*other);
    detachOnMessage.clear();
    // std::exchange empties the field before the object is destroyed, so a further message finds
    // nothing left to destroy twice. The fields below work the same way.
    if (Object* doomed = std::exchange(destroyOnMessage, nullptr))
        Object::DestroyAndUnregister(doomed);
    delete std::exchange(deleteOnMessage, nullptr);
    if (Object* doomed = std::exchange(unregisterOnMessage, nullptr))
        Object::UnregisterAndCleanup(*doomed);
    // Stands last so that the throw does not skip the actions above. The flag is reset first, so a
    // listener throws once for each time it is set.
    if (std::exchange(throwsOnMessage, false))
        throw std::runtime_error("handler failed");
}

namespace
{
    void RegisterDependentListenerHandlers()
    {
        // Ties the message to OnModified. It runs through the initialize hook of the class, and
        // without it SendMessage would have no handler to call on a listener.
        GetMessageHandlerRegistry().RegisterMessageCallback(DependentListener::GetTypeInfo(), kOnDidModifyAnimatorController,
                                                            VISTREL_MESSAGE_HANDLER(DependentListener, OnModified), nullptr);
    }
}

VISTREL_IMPLEMENT_CLASS(DependentListener, 902501, { .initialize = &RegisterDependentListenerHandlers });

namespace
{
    // Stand-in owners: only their addresses matter here.
    Object* Owner(int i) { return reinterpret_cast<Object*>(static_cast<uintptr_t>(0x1000 * (i + 1))); }

    // Reads the owners in slot order, so a comparison checks where each entry sits as well as
    // whether it is there.
    std::vector<Object*> Owners(const ObjectDependents& list)
    {
        std::vector<Object*> owners;
        for (int32_t i = 0; i < list.GetDependentCount(); ++i)
            owners.push_back(list.GetDependentOwner(i));
        return owners;
    }
}

TEST(ObjectDependents, LinksAreTwoWayAndRemovalsKeepBothSidesConsistent)
{
    ObjectDependents motion(Owner(0)), controllerA(Owner(1)), controllerB(Owner(2)), controllerC(Owner(3));
    ObjectDependents::Link(motion, controllerA);
    ObjectDependents::Link(motion, controllerB);
    ObjectDependents::Link(motion, controllerC);
    EXPECT_EQ(Owners(motion), (std::vector<Object*>{Owner(1), Owner(2), Owner(3)}));
    EXPECT_EQ(Owners(controllerB), (std::vector<Object*>{Owner(0)}));

    // Clearing the first controller moves the motion's last entry into its slot;
    // clearing the moved one afterwards must still find its matching entry.
    controllerA.Clear();
    EXPECT_EQ(Owners(motion), (std::vector<Object*>{Owner(3), Owner(2)}));
    // The entry for controllerC began in slot 2 and now sits in slot 0, so Clear depends on the
    // index updated by the move. Owner(2) then moves from slot 1 to slot 0.
    controllerC.Clear();
    EXPECT_EQ(Owners(motion), (std::vector<Object*>{Owner(2)}));
    // Clearing from this side must also take the matching entry out of controllerB, which is not
    // touched itself.
    motion.Clear();
    EXPECT_EQ(controllerB.GetDependentCount(), 0);
    EXPECT_EQ(motion.GetDependentCount(), 0);
}

TEST(ObjectDependents, NodesAttachToOneListAndDetachWithTheLastEntryFillingTheHole)
{
    ObjectDependents first(Owner(0)), second(Owner(1)), linked(Owner(2));
    DependentNode a(Owner(3)), b(Owner(4));
    first.AttachNode(a);
    ObjectDependents::Link(first, linked);
    first.AttachNode(b);
    EXPECT_EQ(Owners(first), (std::vector<Object*>{Owner(3), Owner(2), Owner(4)}));

    // Detaching node a frees slot 0 of first. Node b, the last entry, moves there from slot 2, and
    // its own index has to follow or a later detach would hit the wrong slot.
    second.AttachNode(a);  // moves: detached from `first` first
    EXPECT_EQ(a.list, &second);
    EXPECT_EQ(a.index, 0);
    EXPECT_EQ(Owners(first), (std::vector<Object*>{Owner(4), Owner(2)}));
    EXPECT_EQ(b.index, 0);

    // The link that moved must still be removable from the other side.
    linked.Clear();
    EXPECT_EQ(Owners(first), (std::vector<Object*>{Owner(4)}));
    ObjectDependents::DetachNode(b);
    EXPECT_EQ(b.list, nullptr);
    EXPECT_EQ(b.index, -1);
    EXPECT_EQ(first.GetDependentCount(), 0);
    ObjectDependents::DetachNode(b);  // detaching twice changes nothing

    // Clear releases attached nodes as well as links, so a no longer points at the list.
    second.Clear();
    EXPECT_EQ(a.list, nullptr);
}

TEST(ObjectDependents, DestroyedListsAndNodesUnlinkThemselves)
{
    ObjectDependents kept(Owner(0));
    {
        ObjectDependents gone(Owner(1));
        DependentNode node(Owner(2));
        ObjectDependents::Link(kept, gone);
        kept.AttachNode(node);
        // A list linked to itself holds both entries of that link, which makes four in all: one
        // for gone, one for node and two for this link.
        ObjectDependents::Link(kept, kept);
        EXPECT_EQ(kept.GetDependentCount(), 4);
    }
    // Locals die in reverse order, so node leaves slot 1 first and gone leaves slot 0 next. Each
    // hole is filled by an entry of the self-link, whose two halves must still find each other
    // after moving.
    EXPECT_EQ(Owners(kept), (std::vector<Object*>{Owner(0), Owner(0)}));
    // Here the matching entry lies in the list being cleared, so one removal takes two entries out
    // of it.
    kept.Clear();
    EXPECT_EQ(kept.GetDependentCount(), 0);
}

namespace
{
    class ObjectDependentsMessages : public AssetsTest
    {
    };
}

TEST_F(ObjectDependentsMessages, MessagesGoLastFirstAndSkipEntriesRemovedByAHandler)
{
    std::vector<DependentListener*> listeners;
    std::vector<std::unique_ptr<UserListNode>> nodes;
    UserList users(nullptr);
    for (int label = 0; label < 4; ++label)
    {
        auto* listener = static_cast<DependentListener*>(Object::CreateOfType(
            DependentListener::GetTypeInfo(), &DependentListener::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
        listener->label = label;
        // The node carries the listener that is to receive the messages sent through the list.
        nodes.push_back(std::make_unique<UserListNode>(listener));
        listeners.push_back(listener);
    }
    struct Case
    {
        const char* what;
        std::vector<int> detachedByLast;  // what the last entry's handler unlinks, in order
        std::vector<int> received;
        int detacher = 3;  // whose handler unlinks them
    };
    // Slots start as 0, 1, 2, 3. Dropping 3 and then 0 leaves 2, 1, so the walk goes on with 1 and
    // then 2. When listener 2 drops 0, entry 3 fills slot 0 and must not be told again. When
    // listener 2 drops 1 and then 0, the holes are filled by 3 and then 2, leaving 2, 3, both told
    // already.
    for (const Case& c : {Case{"no removal", {}, {3, 2, 1, 0}},
                          Case{"the handler drops itself and the next one", {3, 2}, {3, 1, 0}},
                          // The last entry fills each hole, so the walk goes on from the new end.
                          Case{"the handler drops itself and the first one", {3, 0}, {3, 1, 2}},
                          Case{"the handler drops every entry", {3, 0, 1, 2}, {3}},
                          // The last entry, told already, fills a hole the walk has yet to reach.
                          Case{"a later handler drops the first one", {0}, {3, 2, 1}, 2},
                          Case{"a later handler drops two below it", {1, 0}, {3, 2}, 2}})
    {
        // Every case starts again with the nodes in label order, whatever the one before left
        // attached.
        users.Clear();
        for (auto& node : nodes)
            users.AttachNode(*node);
        for (int label : c.detachedByLast)
            listeners[c.detacher]->detachOnMessage.push_back(nodes[label].get());
        DependentListener::Received().clear();
        users.SendMessage(kOnDidModifyAnimatorController);
        EXPECT_EQ(DependentListener::Received(), c.received) << c.what;
        EXPECT_EQ(users.GetDependentCount(), 4 - static_cast<int32_t>(c.detachedByLast.size())) << c.what;
    }
    // Emptied before the listeners are destroyed, so no entry is left that names a destroyed one.
    users.Clear();
    for (DependentListener* listener : listeners)
        Object::DestroyAndUnregister(listener);
}

// A handler that throws: the rest are told all the same and the throw reaches
// the sender; the list is then as any other, its links removed and its
// messages delivered whole.
TEST_F(ObjectDependentsMessages, AHandlerThatThrowsLeavesTheRestToldAndTheListWhole)
{
    std::vector<DependentListener*> listeners;
    std::vector<std::unique_ptr<UserListNode>> nodes;
    UserList users(nullptr);
    for (int label = 0; label < 3; ++label)
    {
        auto* listener = static_cast<DependentListener*>(Object::CreateOfType(
            DependentListener::GetTypeInfo(), &DependentListener::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
        listener->label = label;
        listeners.push_back(listener);
        nodes.push_back(std::make_unique<UserListNode>(listener));
        users.AttachNode(*nodes.back());
    }
    // Listener 2 was attached last and is told first, so its throw comes while 1 and 0 are still
    // waiting. The exception may reach the sender once they have been told.
    listeners[2]->throwsOnMessage = true;
    DependentListener::Received().clear();
    EXPECT_THROW(users.SendMessage(kOnDidModifyAnimatorController), std::runtime_error);
    EXPECT_EQ(DependentListener::Received(), std::vector<int>({2, 1, 0}));

    // The last entry fills the hole the first leaves.
    ObjectDependents::DetachNode(*nodes[0]);
    DependentListener::Received().clear();
    users.SendMessage(kOnDidModifyAnimatorController);
    // The slots now read 2, 1, and walking from the end gives 1 and then 2. State left over from
    // the failed send would show here as a missing label or a wrong order.
    EXPECT_EQ(DependentListener::Received(), std::vector<int>({1, 2}));
    users.Clear();
    for (DependentListener* listener : listeners)
        Object::DestroyAndUnregister(listener);
}

TEST_F(ObjectDependentsMessages, AHandlerThatDestroysTheListsOwnerEndsTheWalk)
{
    auto create = [](int label) {
        auto* listener = static_cast<DependentListener*>(Object::CreateOfType(
            DependentListener::GetTypeInfo(), &DependentListener::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
        listener->label = label;
        return listener;
    };
    // The label -1 would show up in the record if the owner were told. It is not attached to its
    // own list.
    DependentListener* owner = create(-1);
    std::vector<DependentListener*> listeners;
    std::vector<std::unique_ptr<UserListNode>> nodes;
    for (int label = 0; label < 3; ++label)
    {
        listeners.push_back(create(label));
        nodes.push_back(std::make_unique<UserListNode>(listeners.back()));
        owner->dependents.AttachNode(*nodes.back());
    }
    // The owner, and the list inside it, die while that list's SendMessage is still running. Once
    // the handler returns, the walk may not read the list again, so 1 and 0 are not told.
    listeners[2]->destroyOnMessage = owner;
    DependentListener::Received().clear();
    owner->dependents.SendMessage(kOnDidModifyAnimatorController);
    EXPECT_EQ(DependentListener::Received(), std::vector<int>({2}));
    // The nodes outlive the list, so its destruction has to reset the pointers of those still
    // attached.
    for (const auto& node : nodes)
        EXPECT_EQ(node->list, nullptr);
    for (DependentListener* listener : listeners)
        Object::DestroyAndUnregister(listener);
}

TEST_F(ObjectDependentsMessages, AWalkGoesOnOnlyWhileItsListLives)
{
    auto create = [](int label) {
        auto* listener = static_cast<DependentListener*>(Object::CreateOfType(
            DependentListener::GetTypeInfo(), &DependentListener::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
        listener->label = label;
        return listener;
    };
    enum class Sender
    {
        kOwnerCleanup,     // the owner, already unregistered, tells from its clean-up
        kOwnerlessDeleted,  // a list without owner, deleted by the first handler
        kOwnerUnregistered  // the first handler unregisters the owner, destroyed only afterwards
    };
    struct Case
    {
        const char* what;
        Sender sender;
        std::vector<int> received;
    };
    // The first and third cases differ in when the owner is unregistered. If that happened before
    // the walk began, the walk runs to its end and gives 2, 1, 0. If a handler does it during the
    // walk, the walk stops after 2.
    for (const Case& c : {Case{"an owner being destroyed tells every dependent", Sender::kOwnerCleanup, {2, 1, 0}},
                          Case{"a list deleted by a handler ends the walk", Sender::kOwnerlessDeleted, {2}},
                          Case{"an owner unregistered by a handler ends the walk", Sender::kOwnerUnregistered, {2}}})
    {
        std::vector<DependentListener*> listeners;
        std::vector<std::unique_ptr<UserListNode>> nodes;
        DependentListener* owner = create(-1);
        // Made in every case, though just one sends through it. Each branch below must end with
        // both this list and the owner freed exactly once.
        UserList* ownerless = new UserList(nullptr);
        // Do not use this reference after the send, since the list behind it may be gone by then.
        UserList& list = c.sender == Sender::kOwnerlessDeleted ? *ownerless : owner->dependents;
        for (int label = 0; label < 3; ++label)
        {
            listeners.push_back(create(label));
            nodes.push_back(std::make_unique<UserListNode>(listeners.back()));
            list.AttachNode(*nodes.back());
        }
        DependentListener::Received().clear();
        if (c.sender == Sender::kOwnerCleanup)
        {
            owner->tellsOnCleanup = true;
            Object::DestroyAndUnregister(owner);
            delete ownerless;
        }
        else if (c.sender == Sender::kOwnerlessDeleted)
        {
            // The handler frees the list, so this branch destroys the owner alone.
            listeners[2]->deleteOnMessage = ownerless;
            ownerless->SendMessage(kOnDidModifyAnimatorController);
            Object::DestroyAndUnregister(owner);
        }
        else
        {
            // Unregistering cleans the owner up but leaves its memory and its list in place. The
            // walk must therefore stop because the owner was unregistered, not because the list
            // was destroyed.
            listeners[2]->unregisterOnMessage = owner;
            owner->dependents.SendMessage(kOnDidModifyAnimatorController);
            // Its list, destroyed now, must find no walk left on it.
            Object::DeleteUnregistered(owner);
            delete ownerless;
        }
        EXPECT_EQ(DependentListener::Received(), c.received) << c.what;
        for (const auto& node : nodes)
            EXPECT_EQ(node->list, nullptr) << c.what;
        for (DependentListener* listener : listeners)
            Object::DestroyAndUnregister(listener);
    }
}

// An owner read from a file stays in it when collected: telling its dependents
// from its clean-up must not read it back from the file meanwhile.
TEST_F(ObjectDependentsMessages, AFileBackedOwnerTellingFromItsCleanupIsNotReadBack)
{
    const std::string path = Folder() + "/owner";
    auto* written = static_cast<DependentListener*>(Object::CreateOfType(
        DependentListener::GetTypeInfo(), &DependentListener::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    WriteObjects(path, {{written, 1}});
    PersistentManager& manager = GetPersistentManager();
    const int32_t ownerID = manager.InstanceIDForPathAndLocalID(path.c_str(), 1);
    // The object under test is the one loaded from the file, not the one written, so the nodes and
    // the flag below are set on this one.
    auto* owner = dynamic_cast<DependentListener*>(manager.LoadObject(ownerID));
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(owner->IsPersistent());

    std::vector<DependentListener*> listeners;
    std::vector<std::unique_ptr<UserListNode>> nodes;
    for (int label = 0; label < 3; ++label)
    {
        auto* listener = static_cast<DependentListener*>(Object::CreateOfType(
            DependentListener::GetTypeInfo(), &DependentListener::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
        listener->label = label;
        listeners.push_back(listener);
        nodes.push_back(std::make_unique<UserListNode>(listener));
        owner->dependents.AttachNode(*nodes.back());
    }
    DependentListener::Received().clear();
    owner->tellsOnCleanup = true;
    // As a collection destroys it: cleaned up now, freed on the batch thread, still in its file.
    DeleteObjectsInBatches(&ownerID, 1);
    // All three labels show that the walk was not cut short by the owner's removal, and the lookup
    // after it shows that no second object was loaded under the same ID.
    EXPECT_EQ(DependentListener::Received(), std::vector<int>({2, 1, 0}));
    EXPECT_EQ(FindLiveObject(ownerID), nullptr);
    for (DependentListener* listener : listeners)
        Object::DestroyAndUnregister(listener);
    // Finds something just when the check above has failed, and then removes the stray object
    // before later tests run.
    if (Object* readBack = FindLiveObject(ownerID))
        Object::DestroyAndUnregister(readBack);
    // Collecting the object does not take it out of its file, so its ID is detached from the file
    // separately here.
    manager.MakeObjectUnpersistent(ownerID, 0);
}
