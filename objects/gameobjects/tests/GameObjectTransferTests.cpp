/*
 * Tests how a GameObject and its components are written to bytes, read back and settled when they
 * wake. The usual path is WriteObject, sometimes a patch of the bytes at a fixed offset,
 * ReadObject into another object, then AwakeFromLoad. References are stored as instance IDs, so an
 * object that is read names the same live components as the one that was written, and two game
 * objects can list the same component until the awake settles the list. The later tests destroy,
 * copy, message or query objects in that gap between read and awake, with the other side either
 * alive or already gone.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/CloneObject.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/types/GarbageCollector.h"
#include "objects/types/tests/ObjectTransferHelpers.h"

namespace
{
    // A GameObject with a Transform and a behaviour, and an empty GameObject to read into.
    class GameObjectTransferTest : public ::testing::Test
    {
    protected:
        // target is a bare NewObject with no Transform, so any component it lists in a test came
        // from the bytes it read.
        GameObjectTransferTest() : source(MakeGameObject("Player")), target(*NewObject<GameObject>())
        {
            source.SetLayer(9);
            source.SetTag(5);
            // The behaviour is added after MakeGameObject, so the Transform has index 0 and the
            // behaviour index 1. The patches and the ComponentAt checks rely on that order.
            behaviour = &AddTracing<TracingBehaviour>(source, "b");
        }
        ~GameObjectTransferTest() override
        {
            // target goes first, while the components of source still exist: a test that reads
            // without waking leaves target's list naming them.
            Object::DestroyAndUnregister(&target);
            DestroyGameObjectTree(source);
        }

        GameObject& source;
        GameObject& target;
        TracingBehaviour* behaviour;
    };

    // Replaces the path id of the stored component reference at `index`.
    void PatchComponentReference(dynamic_array<uint8_t>& bytes, int index, int64_t pathID)
    {
        // The data starts with a 4-byte count, then 12 bytes per reference: a 4-byte file ID and
        // an 8-byte path ID. For index 1 the write lands at 4 + 12 + 4 = 20. The file ID stays as
        // written, and index is not checked against the count, so callers pass 0 or 1 for a list
        // of two.
        std::memcpy(bytes.data() + 4 + index * 12 + 4, &pathID, sizeof(pathID));
    }

    // The layout of data of version 4: the component list as "pair" elements.
    struct LegacyPair
    {
        int32_t first = 0;
        int32_t second = 0;
        static const char* GetTypeString() { return "pair"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            TRANSFER(first);
            // The int32_t instance ID is transferred as a reference, under the same type name that
            // the current layout gives its component field. Only the field name differs: "second"
            // here, "component" in the current tree.
            TransferReference(transfer, second, "second", "PPtr<Component>");
        }
    };
    // Has the same fields in the same order as the current layout. Only the list elements and the
    // version number differ, so the test that reads it exercises just the conversion of the
    // component list.
    struct GameObjectV4
    {
        std::vector<LegacyPair> m_Component;
        uint32_t m_Layer = 0;
        core::string m_Name;
        uint16_t m_Tag = 0;
        bool m_IsActive = false;
        static const char* GetTypeString() { return "GameObject"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            // Puts 4 in the type tree, where a GameObject written now has 6.
            transfer.SetVersion(4);
            TRANSFER(m_Component);
            TRANSFER(m_Layer);
            TRANSFER(m_Name);
            TRANSFER(m_Tag);
            TRANSFER(m_IsActive);
        }
    };
}

TEST_F(GameObjectTransferTest, RoundTripsFieldsAndComponentList)
{
    source.SetActive(false);
    // The stored IDs belong to live objects, so target lists the very components of source and no
    // copies are made. That is why the checks below can compare pointers.
    ASSERT_TRUE(ReadObject(WriteObject(source), target));
    EXPECT_STREQ(target.GetName(), "Player");
    EXPECT_EQ(target.GetLayer(), 9u);
    EXPECT_EQ(target.GetTag(), 5u);
    EXPECT_FALSE(target.IsActive());
    ASSERT_EQ(target.GetComponentCount(), 2);
    EXPECT_EQ(target.ComponentAt(0), source.ComponentAt(0));
    EXPECT_EQ(target.ComponentAt(1), behaviour);
    // The type index is not part of the stored data, where each element holds only a reference.
    // The read has to work it out again from the component the reference leads to.
    EXPECT_EQ(static_cast<uint32_t>(target.GetComponentPairs()[1].typeIndex), TracingBehaviour::GetTypeInfo().runtimeTypeIndex)
        << "type index restored";
}

// Layers index 32-bit masks: a damaged file's layer past 31 is refused as
// setting it would be, and the game object keeps its layer.
TEST_F(GameObjectTransferTest, AStoredLayerOutOfRangeIsRefused)
{
    // 31 is the last layer that fits, 32 the first that does not, and 0xFFFFFFFF the largest
    // stored value. For a refused value `read` is 0, the layer target has before each read.
    const struct
    {
        uint32_t stored;
        uint32_t read;
    } cases[] = { { 31, 31 }, { 32, 0 }, { 0xFFFFFFFFu, 0 } };
    for (const auto& c : cases)
    {
        dynamic_array<uint8_t> bytes = WriteObject(source);
        // The count takes 4 bytes and the two references 24, so the layer starts at byte 28.
        const size_t layerOffset = 4 + 2 * 12; // after the two component references
        std::memcpy(bytes.data() + layerOffset, &c.stored, sizeof(c.stored));
        LogCapture log;
        ASSERT_TRUE(ReadObject(bytes, target)) << c.stored;
        EXPECT_EQ(target.GetLayer(), c.read) << c.stored;
        // The name is stored after the layer, so this also shows that a refused layer does not
        // stop the rest from being read.
        EXPECT_STREQ(target.GetName(), "Player") << c.stored;
        const bool refused = c.stored != c.read;
        EXPECT_EQ(log.Contains("A game object can only be in one layer. The layer needs to be in the range [0...31]"), refused) << c.stored;
        // Without this the 31 accepted in the first case would still be target's layer when 32 is
        // refused, and the expected 0 would not match.
        target.SetLayer(0);
    }
}

TEST_F(GameObjectTransferTest, ReadingTheComponentListUpdatesTheMessageMask)
{
    // The mask is not stored, so target can only get it from the components it lists. The bits
    // 0b101 are the 5 that the trace entry shows.
    behaviour->handledMask = 0b101;
    ASSERT_TRUE(ReadObject(WriteObject(source), target));
    EXPECT_EQ(target.GetMessageMask(), 0b101u);
    EXPECT_EQ(TestTrace().back(), "b mask 5") << "the components hear of the new mask";
}

TEST_F(GameObjectTransferTest, ReferencesThatAreNotComponentsAreDroppedWithOneWarning)
{
    dynamic_array<uint8_t> bytes = WriteObject(source);
    // Two ways a reference can miss: the first names a live object that is a GameObject and no
    // component, the second uses an ID taken to name no object at all. Both are dropped, yet only
    // one message is logged for the whole list.
    PatchComponentReference(bytes, 0, source.GetInstanceID());
    PatchComponentReference(bytes, 1, -123456);
    LogCapture log;
    ASSERT_TRUE(ReadObject(bytes, target));
    EXPECT_EQ(target.GetComponentCount(), 0);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "GameObject contains a component type that is not recognized");
}

TEST_F(GameObjectTransferTest, CloneFlagLeavesOutTheLinksBetweenGameObjectsAndComponents)
{
    const dynamic_array<uint8_t> full = WriteObject(source);
    const dynamic_array<uint8_t> gameObjectBytes = WriteObject(source, kTransferSkipGameObjectLinks);
    // 4 bytes for the count and 2 * 12 for the references make 28 bytes, so the list is left out
    // altogether and not written as an empty one.
    EXPECT_EQ(full.size() - gameObjectBytes.size(), 4u + 2 * 12) << "count and two references";
    uint32_t layer = 0;
    std::memcpy(&layer, gameObjectBytes.data(), sizeof(layer));
    EXPECT_EQ(layer, 9u) << "the data starts with the layer";
    // The reader is given the same flag as the writer. Without it, the layer at the front would be
    // taken for the component count.
    ASSERT_TRUE(ReadObject(gameObjectBytes, target, kTransferSkipGameObjectLinks));
    EXPECT_EQ(target.GetComponentCount(), 0);
    EXPECT_STREQ(target.GetName(), "Player");

    // 12 bytes of reference, 1 enabled byte and 3 bytes of padding make 16. With the flag the
    // reference goes and the aligned byte remains, which makes 4.
    EXPECT_EQ(WriteObject(*behaviour).size(), 12u + 4) << "reference, enabled byte and padding";
    EXPECT_EQ(WriteObject(*behaviour, kTransferSkipGameObjectLinks).size(), 4u);
}

TEST_F(GameObjectTransferTest, ComponentKeepsItsGameObjectOnlyWhenTheReferenceNamesOne)
{
    behaviour->SetEnabled(false);
    dynamic_array<uint8_t> bytes = WriteObject(*behaviour);
    TracingBehaviour* copy = NewObject<TracingBehaviour>();
    ASSERT_TRUE(ReadObject(bytes, *copy));
    EXPECT_EQ(copy->GetGameObjectPtr(), &source);
    EXPECT_FALSE(copy->GetEnabled());

    // The ID of a live component stands in for the game object's. It goes to offset 4 because the
    // reference comes first in a component's data and its file ID takes the first 4 bytes.
    const int64_t notAGameObject = behaviour->GetInstanceID();
    std::memcpy(bytes.data() + 4, &notAGameObject, sizeof(notAGameObject));
    ASSERT_TRUE(ReadObject(bytes, *copy));
    // copy named source after the first read, so a reference of the wrong type clears the link and
    // does not leave the old one standing.
    EXPECT_EQ(copy->GetGameObjectPtr(), nullptr);
    Object::DestroyAndUnregister(copy);
}

TEST_F(GameObjectTransferTest, TypeTreesNameTheClassAndListTheFieldsBaseFirst)
{
    TypeTree tree;
    BuildObjectTree(source, tree);
    // Each leading space is one level of depth below the root, and the nodes come in the order in
    // which the fields are transferred.
    EXPECT_EQ(DescribeTree(tree), (std::vector<std::string>{
        "Base:GameObject", " m_Component:vector", "  Array:Array", "   size:int", "   data:ComponentPair",
        "    component:PPtr<Component>", "     m_FileID:int", "     m_PathID:SInt64", " m_Layer:unsigned int",
        " m_Name:string", "  Array:Array", "   size:int", "   data:char", " m_Tag:UInt16", " m_IsActive:bool" }));
    EXPECT_EQ(tree.Node(0).m_Version, 6);

    TypeTree behaviourTree;
    BuildObjectTree(*behaviour, behaviourTree);
    EXPECT_EQ(DescribeTree(behaviourTree), (std::vector<std::string>{
        "Base:TracingBehaviour", " m_GameObject:PPtr<GameObject>", "  m_FileID:int", "  m_PathID:SInt64",
        " m_Enabled:UInt8" }));
    // Node 4 is m_Enabled, counting from Base as 0 and passing m_GameObject and its two children.
    // The flag on it accounts for the 3 bytes of padding after the enabled byte.
    EXPECT_TRUE(behaviourTree.Node(4).m_MetaFlag & kAlignBytesFlag);

    TypeTree cloneTree;
    // The flag has to shape the tree just as it shapes the bytes, or the tree would describe a
    // reference that the data does not hold.
    BuildObjectTree(*behaviour, cloneTree, kTransferSkipGameObjectLinks);
    EXPECT_EQ(DescribeTree(cloneTree), (std::vector<std::string>{ "Base:TracingBehaviour", " m_Enabled:UInt8" }));
}

TEST_F(GameObjectTransferTest, TypeCheckedReadTakesCurrentAndVersion4Data)
{
    TypeTree tree;
    BuildObjectTree(source, tree);
    // This read is given the tree that describes the bytes. Here the tree matches the current
    // layout; below, the tree of the version 4 layout goes through the same call.
    ASSERT_TRUE(SafeReadObject(WriteObject(source), tree, target));
    EXPECT_STREQ(target.GetName(), "Player");
    EXPECT_EQ(target.GetLayer(), 9u);
    ASSERT_EQ(target.GetComponentCount(), 2);
    EXPECT_EQ(target.ComponentAt(1), behaviour);

    GameObject& old = *NewObject<GameObject>();
    GameObjectV4 stored;
    // The first pair holds a null reference and the second a live component, so one element is
    // dropped and the other moves up to index 0. Nothing below depends on the numbers 4 and 1.
    stored.m_Component = { { 4, 0 }, { 1, behaviour->GetInstanceID() } };
    stored.m_Layer = 3;
    stored.m_Name = "Old";
    stored.m_Tag = 2;
    stored.m_IsActive = true;
    TypeTree oldTree;
    // StoreLayout returns the bytes and fills oldTree to match them, so the two have to be passed
    // on together.
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "GameObject", oldTree);

    LogCapture log;
    ASSERT_TRUE(SafeReadObject(bytes, oldTree, old));
    EXPECT_STREQ(old.GetName(), "Old");
    EXPECT_EQ(old.GetLayer(), 3u);
    EXPECT_EQ(old.GetTag(), 2u);
    EXPECT_TRUE(old.IsActive());
    ASSERT_EQ(old.GetComponentCount(), 1) << "the null reference is dropped";
    EXPECT_EQ(old.ComponentAt(0), behaviour);
    EXPECT_EQ(log.entries().size(), 1u);
    Object::DestroyAndUnregister(&old);
}

// Destroying a game object frees the components it lists, so after loading a
// component stays listed once: by the game object it names when that one lists
// it, else by the first that lists it.
TEST_F(GameObjectTransferTest, ALoadedListKeepsOnlyTheComponentsThatBelongToThisGameObjectOnce)
{
    // Neither component is attached to a game object, so the test sets what each of them names and
    // destroys both itself at the end.
    TracingBehaviour& free = *NewObject<TracingBehaviour>();
    TracingBehaviour& other = *NewObject<TracingBehaviour>();
    Zeroza::Component* sourceTransform = source.ComponentAt(0);
    struct Case
    {
        const char* name;
        // What `other` names before the read. Only the last case sets it to source, which does not
        // list `other`, so target may still take it.
        GameObject* otherNames;
        Zeroza::Component* stored[2];
        // The components expected after the awake, in stored order. An empty list means that both
        // were dropped.
        std::vector<Zeroza::Component*> kept;
    };
    const Case cases[] = {
        { "both held by another game object", nullptr, { sourceTransform, behaviour }, {} },
        { "one held by another", nullptr, { &free, behaviour }, { &free } },
        { "the same component twice", nullptr, { &free, &free }, { &free } },
        { "two that name no game object", nullptr, { &free, &other }, { &free, &other } },
        { "one naming a game object that does not list it", &source, { &other, &free }, { &other, &free } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The awake of an earlier case may have attached these two to target, so their links are
        // set afresh before each case.
        free.SetGameObjectInternal(nullptr);
        other.SetGameObjectInternal(c.otherNames);
        dynamic_array<uint8_t> bytes = WriteObject(source);
        PatchComponentReference(bytes, 0, c.stored[0]->GetInstanceID());
        PatchComponentReference(bytes, 1, c.stored[1]->GetInstanceID());
        ASSERT_TRUE(ReadObject(bytes, target));
        // Capturing starts after the read, so the count below covers only what the awake logs.
        LogCapture log;
        target.AwakeFromLoad(kDidLoadFromDisk);

        std::vector<Zeroza::Component*> kept;
        for (int32_t i = 0; i < target.GetComponentCount(); ++i)
            kept.push_back(target.ComponentAt(i));
        EXPECT_EQ(kept, c.kept);
        // Keeping a component also ties it to target, even if it named no game object before or
        // named source without being listed there.
        for (Zeroza::Component* component : kept)
            EXPECT_EQ(component->GetGameObjectPtr(), &target);
        EXPECT_EQ(sourceTransform->GetGameObjectPtr(), &source);
        EXPECT_EQ(behaviour->GetGameObjectPtr(), &source);
        EXPECT_EQ(source.GetComponentCount(), 2);
        // Two references are stored in every case. Both held by source gives 2 dropped and one
        // error, the same component twice gives 1 and one error, and the last two cases give 0 and
        // no error.
        const size_t dropped = 2 - kept.size();
        ASSERT_EQ(log.entries().size(), dropped > 0 ? 1u : 0u) << "one error however many are dropped";
        if (dropped > 0)
        {
            EXPECT_NE(log.entries()[0].mode & kLogError, 0);
        }
    }
    Object::DestroyAndUnregister(&free);
    Object::DestroyAndUnregister(&other);
}

// A component left naming a game object that does not list it is not destroyed
// with that game object, so it must not keep naming it.
TEST_F(GameObjectTransferTest, AComponentItsGameObjectDoesNotListOutlivesItDetached)
{
    struct Case
    {
        const char* name;
        // Leaves `stray` naming `doomed` without `doomed` listing it.
        void (*strand)(GameObject& doomed, TracingBehaviour*& stray);
    };
    const Case cases[] = {
        { "a loaded component naming a game object that does not list it",
          [](GameObject& doomed, TracingBehaviour*& stray) {
              TracingBehaviour& listed = AddTracing<TracingBehaviour>(doomed, "listed");
              stray = NewObject<TracingBehaviour>();
              // Reading the data of `listed` copies its reference to doomed, but nothing adds
              // stray to doomed's list. This is how the tests below make a stray component too.
              ASSERT_TRUE(ReadObject(WriteObject(listed), *stray));
              ASSERT_EQ(stray->GetGameObjectPtr(), &doomed);
              stray->AwakeFromLoad(kDidLoadFromDisk);
          } },
        { "a game object read again without a component it listed",
          [](GameObject& doomed, TracingBehaviour*& stray) {
              stray = &AddTracing<TracingBehaviour>(doomed, "stray");
              dynamic_array<uint8_t> bytes = WriteObject(doomed);
              // Index 1 is the stray, after the Transform. Path ID 0 makes its reference null, so
              // reading drops it from the list while the component itself lives on.
              PatchComponentReference(bytes, 1, 0);
              ASSERT_TRUE(ReadObject(bytes, doomed));
              doomed.AwakeFromLoad(kDidLoadFromDisk);
              ASSERT_EQ(doomed.GetComponentCount(), 1);
          } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        GameObject& doomed = MakeGameObject("Doomed");
        TracingBehaviour* stray = nullptr;
        c.strand(doomed, stray);
        // A failed ASSERT inside strand returns only from the lambda, so the test itself has to
        // check that there is a component to go on with.
        ASSERT_NE(stray, nullptr);
        DestroyObjectWithChecks(&doomed, 0);
        EXPECT_EQ(stray->GetGameObjectPtr(), nullptr);
        // With no game object to take a name from, the component answers with the name of its
        // class.
        EXPECT_STREQ(stray->GetName(), "TracingBehaviour");
        DestroyObjectWithChecks(stray, 0);
    }
}

// Code that swaps the Transform for another class or destroys the game object
// finds the Transform first; a file can store it later in the list.
TEST_F(GameObjectTransferTest, ALoadedTransformStoredAfterOtherComponentsComesFirst)
{
    Zeroza::Component* transform = source.ComponentAt(0);
    dynamic_array<uint8_t> bytes = WriteObject(source);
    // The two references change places, so the data lists the behaviour first and the Transform
    // second. source then reads its own altered data.
    PatchComponentReference(bytes, 0, behaviour->GetInstanceID());
    PatchComponentReference(bytes, 1, transform->GetInstanceID());
    ASSERT_TRUE(ReadObject(bytes, source));
    source.AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_EQ(source.GetComponentCount(), 2);
    EXPECT_EQ(source.ComponentAt(0), transform);
    EXPECT_EQ(source.ComponentAt(1), behaviour);

    // The replacement takes the Transform's place, not the behaviour's.
    Zeroza::Component* rect = AddComponentByName(source, "RectTransform");
    ASSERT_NE(rect, nullptr);
    // Still 2, since the RectTransform replaces the Transform and is not added beside it.
    ASSERT_EQ(source.GetComponentCount(), 2);
    EXPECT_EQ(source.ComponentAt(0), rect);
    EXPECT_EQ(source.ComponentAt(1), behaviour);
    EXPECT_EQ(behaviour->GetGameObjectPtr(), &source);
}

// Between its read and its awake a loaded component can still name a game
// object that does not list it; an earlier awake may destroy it then. Its
// game object's list is left as it is.
TEST_F(GameObjectTransferTest, DestroyingALoadedComponentNotYetAwokenKeepsTheListOfTheGameObjectItNames)
{
    for (const bool active : { false, true })
    {
        SCOPED_TRACE(active ? "active game object" : "inactive game object");
        GameObject& named = MakeGameObject("Named");
        TracingBehaviour& listed = AddTracing<TracingBehaviour>(named, "listed");
        if (active)
            named.Activate();
        TracingBehaviour* stray = NewObject<TracingBehaviour>();
        ASSERT_TRUE(ReadObject(WriteObject(listed), *stray));
        ASSERT_EQ(stray->GetGameObjectPtr(), &named);
        // Taken while the component exists, because stray must not be used once it is destroyed.
        const int32_t strayID = stray->GetInstanceID();

        DestroyObjectWithChecks(stray, 0);
        EXPECT_EQ(Object::IDToPointer(strayID), nullptr);
        // The list still holds the Transform and `listed`. Removing the stray must not take out an
        // entry in its place, although it names this game object and has the same type as
        // `listed`.
        ASSERT_EQ(named.GetComponentCount(), 2);
        EXPECT_EQ(named.ComponentAt(0), named.GetTransform());
        EXPECT_EQ(named.ComponentAt(1), &listed);
        EXPECT_EQ(listed.GetGameObjectPtr(), &named);
        DestroyObjectWithChecks(&named, 0);
    }
}

// The game object a loaded component names without being listed may be
// destroyed before the component wakes (by an earlier awake): the component
// neither reads it nor keeps naming it.
TEST_F(GameObjectTransferTest, ALoadedComponentOutlivesTheUnlistingGameObjectItNamesWhenThatGoesFirst)
{
    struct Case
    {
        const char* name;
        // Runs when the named game object is already gone. Each case has to destroy the stray
        // itself; the ID is passed along so that a case can look it up afterwards.
        void (*then)(TracingBehaviour& stray, int32_t strayID);
    };
    const Case cases[] = {
        { "the component wakes",
          [](TracingBehaviour& stray, int32_t) {
              stray.AwakeFromLoad(kDidLoadFromDisk);
              EXPECT_EQ(stray.GetGameObjectPtr(), nullptr);
              DestroyObjectWithChecks(&stray, 0);
          } },
        { "the component is destroyed before it wakes",
          [](TracingBehaviour& stray, int32_t strayID) {
              DestroyObjectWithChecks(&stray, 0);
              EXPECT_EQ(Object::IDToPointer(strayID), nullptr);
          } },
        { "the component is named, renamed and sent a message before it wakes",
          [](TracingBehaviour& stray, int32_t) {
              // Reading the name, setting it and sending a message are calls that could go through
              // the game object, so each has to cope with a link whose target no longer exists.
              EXPECT_STREQ(stray.GetName(), "TracingBehaviour");
              stray.SetName("renamed");
              stray.SendMessage(kOnTransformChildrenChanged);
              stray.DeliverMessage(kOnTransformChildrenChanged);
              DestroyObjectWithChecks(&stray, 0);
          } },
        { "an unused-asset sweep asks what the component keeps before it wakes",
          [](TracingBehaviour& stray, int32_t) {
              struct Recorder : GarbageCollector
              {
                  void MarkReferenced(int32_t instanceID) override { ids.push_back(instanceID); }
                  std::vector<int32_t> ids;
              } recorder;
              stray.ReportReferencedObjects(recorder);
              // The one reference is reported as 0, the null ID, and not as the ID of the
              // destroyed game object.
              EXPECT_EQ(recorder.ids, std::vector<int32_t>{ 0 });
              DestroyObjectWithChecks(&stray, 0);
          } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject& named = MakeGameObject("Named");
        TracingBehaviour& listed = AddTracing<TracingBehaviour>(named, "listed");
        TracingBehaviour* stray = NewObject<TracingBehaviour>();
        ASSERT_TRUE(ReadObject(WriteObject(listed), *stray));
        ASSERT_EQ(stray->GetGameObjectPtr(), &named);
        DestroyObjectWithChecks(&named, 0);
        c.then(*stray, stray->GetInstanceID());
    }
}

// Copying a loaded component before it wakes copies it alone: the game object
// it names does not hold it, and may be gone already.
TEST_F(GameObjectTransferTest, CopyingALoadedComponentNotYetAwokenCopiesItAlone)
{
    for (const bool namedDestroyed : { false, true })
    {
        SCOPED_TRACE(namedDestroyed ? "named game object destroyed" : "named game object alive");
        GameObject& named = MakeGameObject("Named");
        TracingBehaviour& listed = AddTracing<TracingBehaviour>(named, "listed");
        TracingBehaviour* stray = NewObject<TracingBehaviour>();
        ASSERT_TRUE(ReadObject(WriteObject(listed), *stray));
        if (namedDestroyed)
            DestroyObjectWithChecks(&named, 0);
        // Counted after the named game object may have been destroyed, so only the clone can
        // change the number between the two queries.
        dynamic_array<Object*> before(MemLabelId::TempAlloc);
        Object::FindObjectsOfType(GameObject::GetTypeInfo(), before, false);

        Object* copy = CloneObject(*stray);
        ASSERT_NE(copy, nullptr);
        ASSERT_TRUE(copy->Is<TracingBehaviour>());
        EXPECT_EQ(static_cast<TracingBehaviour*>(copy)->GetGameObjectPtr(), nullptr);
        dynamic_array<Object*> after(MemLabelId::TempAlloc);
        Object::FindObjectsOfType(GameObject::GetTypeInfo(), after, false);
        EXPECT_EQ(after.size(), before.size()) << "no game object is copied";

        DestroyObjectWithChecks(copy, 0);
        DestroyObjectWithChecks(stray, 0);
        // A named game object that is still alive does not list the stray or its copy, so it is
        // destroyed separately.
        if (!namedDestroyed)
            DestroyObjectWithChecks(&named, 0);
    }
}

// A loaded game object can list components another game object holds until it
// wakes; that one may be destroyed first (by an earlier awake), its components
// with it. The loaded one reads none of them meanwhile, and takes none of the
// holder's along when it goes first.
TEST_F(GameObjectTransferTest, ALoadedGameObjectListingAnotherOnesComponentsOutlivesThemBeforeItWakes)
{
    struct Case
    {
        const char* name;
        // Each case has to destroy `loaded` itself. It runs once with the holder gone and once
        // with it alive, so its checks have to hold both ways.
        void (*then)(GameObject& loaded);
    };
    const Case cases[] = {
        { "it is swept for unused assets",
          [](GameObject& loaded) {
              struct Recorder : GarbageCollector
              {
                  void MarkReferenced(int32_t instanceID) override { ids.push_back(instanceID); }
                  std::vector<int32_t> ids;
              } recorder;
              loaded.ReportReferencedObjects(recorder);
              // The check is on each reported ID and not on their number, since components of a
              // living holder may be reported while destroyed ones may not.
              for (int32_t id : recorder.ids)
                  EXPECT_NE(Object::IDToPointer(id), nullptr) << "only what is still there is reported";
              Object::DestroyAndUnregister(&loaded);
          } },
        { "it is sent a message its components handled", [](GameObject& loaded) {
              // Entries left from earlier steps would hide the result. After this, an empty trace
              // means that no component got the message through `loaded`, not even those of a
              // living holder.
              TestTrace().clear();
              MessageData data;
              data.value = 7;
              loaded.SendMessage(kTestIntMessage, data);
              EXPECT_TRUE(TestTrace().empty());
              Object::DestroyAndUnregister(&loaded);
          } },
        { "it wakes", [](GameObject& loaded) {
              loaded.AwakeFromLoad(kDidLoadFromDisk);
              // Nothing is left in either round: the listed components are destroyed, or they
              // belong to the holder, which lists them.
              EXPECT_EQ(loaded.GetComponentCount(), 0);
              DestroyObjectWithChecks(&loaded, 0);
          } },
        { "it is destroyed", [](GameObject& loaded) { DestroyObjectWithChecks(&loaded, 0); } },
        { "whether it may be destroyed is asked first", [](GameObject& loaded) {
              EXPECT_TRUE(CheckCanDestroyObject(&loaded));
              DestroyObjectWithChecks(&loaded, 0);
          } },
        { "it is activated and deactivated", [](GameObject& loaded) {
              loaded.Activate();
              EXPECT_TRUE(loaded.IsActiveInHierarchy());
              loaded.Deactivate(0);
              DestroyObjectWithChecks(&loaded, 0);
          } },
        { "it is activated with what is below it", [](GameObject& loaded) {
              loaded.SetActiveRecursively(true);
              EXPECT_TRUE(loaded.IsActiveInHierarchy());
              DestroyObjectWithChecks(&loaded, 0);
          } },
        { "its hide flags are set", [](GameObject& loaded) {
              loaded.SetHideFlags(kHideFlagNotDestroyableNow);
              loaded.SetHideFlags(0);
              DestroyObjectWithChecks(&loaded, 0);
          } },
        { "its components are looked up", [](GameObject& loaded) {
              // The lookups find nothing even while the holder lives, so a listed component counts
              // for `loaded` only once it belongs to it.
              EXPECT_EQ(loaded.GetTransform(), nullptr);
              EXPECT_EQ(loaded.FindComponentOfExactType(Transform::GetTypeInfo()), nullptr);
              EXPECT_EQ(loaded.FindComponentInParents(TracingBehaviour::GetTypeInfo()), nullptr);
              DestroyObjectWithChecks(&loaded, 0);
          } },
        { "a component is added to it", [](GameObject& loaded) {
              Zeroza::Component* added = AddComponentOfType(loaded, SilentComponent::GetTypeInfo());
              ASSERT_NE(added, nullptr);
              EXPECT_EQ(loaded.QueryComponent<SilentComponent>(), added);
              loaded.AwakeFromLoad(kDidLoadFromDisk);
              // The awake drops the two entries that came from the holder and keeps the component
              // that was added to `loaded` directly.
              EXPECT_EQ(loaded.GetComponentCount(), 1);
              DestroyObjectWithChecks(&loaded, 0);
          } },
        { "it is copied", [](GameObject& loaded) {
              Object* copy = CloneObject(loaded);
              ASSERT_NE(copy, nullptr);
              ASSERT_TRUE(copy->Is<GameObject>());
              EXPECT_EQ(static_cast<GameObject*>(copy)->GetComponentCount(), 0);
              DestroyObjectWithChecks(copy, 0);
              DestroyObjectWithChecks(&loaded, 0);
          } },
    };
    for (const bool holderDestroyed : { true, false })
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (holderDestroyed ? ", its holder destroyed" : ", its holder alive"));
            LogCapture log;
            GameObject& holder = MakeGameObject("Holder");
            TracingBehaviour& held = AddTracing<TracingBehaviour>(holder, "held");
            GameObject& loaded = *NewObject<GameObject>();
            ASSERT_TRUE(ReadObject(WriteObject(holder), loaded));
            // Before the awake the list is just as it was read, with both of the holder's
            // components in it. Without this the cases would prove nothing.
            ASSERT_EQ(loaded.GetComponentCount(), 2);
            if (holderDestroyed)
                DestroyGameObjectTree(holder);
            c.then(loaded);
            // The holder and its components are gone in this round, so there is nothing left to
            // check or destroy.
            if (holderDestroyed)
                continue;
            ASSERT_EQ(holder.GetComponentCount(), 2);
            // Whatever the case did to `loaded`, including destroying it, the holder's components
            // must still be live objects of their own types.
            EXPECT_TRUE(Object::IsLiveObjectOfType(holder.GetTransform(), Transform::GetTypeInfo()));
            EXPECT_TRUE(Object::IsLiveObjectOfType(&held, TracingBehaviour::GetTypeInfo()));
            EXPECT_EQ(held.GetGameObjectPtr(), &holder);
            DestroyGameObjectTree(holder);
        }
    }
}

// An active game object read again stays listed under its tag before its list
// is settled: a tag query over it must not take a component another game
// object holds, nor touch one destroyed since the read.
TEST(GameObjectReadAgain, ATagQueryMeetsOnlyTheComponentsTheGameObjectKeeps)
{
    for (const bool holderDestroyed : { false, true })
    {
        SCOPED_TRACE(holderDestroyed ? "its holder destroyed" : "its holder alive");
        GameObject& holder = MakeGameObject("Holder");
        AddTracing<TracingBehaviour>(holder, "held");
        GameObject& loaded = *NewObject<GameObject>();
        // The tag is set before the activation, so 7 is the tag the game object is listed under.
        // The later read brings in the holder's tag, but the query still asks for 7.
        loaded.SetTag(7);
        loaded.Activate();
        ASSERT_TRUE(loaded.IsActiveInHierarchy());
        ASSERT_TRUE(ReadObject(WriteObject(holder), loaded));
        if (holderDestroyed)
            DestroyGameObjectTree(holder);

        LogCapture log;
        // Null is expected in both rounds: `held` is a Behaviour but belongs to the holder, and in
        // the other round it no longer exists.
        EXPECT_EQ(FindFirstEnabledComponentWithTag(7, Behaviour::GetTypeInfo()), nullptr);
        DestroyObjectWithChecks(&loaded, 0);
        if (!holderDestroyed)
            DestroyGameObjectTree(holder);
    }
}

// Read again before it wakes, a game object's list is still the first read's,
// which may name components destroyed since: the second read touches none of
// them, and takes the list it reads.
TEST(GameObjectReadAgain, BeforeItWakesItTouchesNoneOfTheComponentsTheFirstReadListed)
{
    GameObject& holder = MakeGameObject("Holder");
    AddTracing<TracingBehaviour>(holder, "held");
    GameObject& other = MakeGameObject("Other");
    GameObject& loaded = *NewObject<GameObject>();
    ASSERT_TRUE(ReadObject(WriteObject(holder), loaded));
    // Both entries of the first list, the Transform and `held`, are now destroyed, while `loaded`
    // has not woken and still lists them.
    DestroyGameObjectTree(holder);

    ASSERT_TRUE(ReadObject(WriteObject(other), loaded));
    // The first read listed two components and `other` has just its Transform, so a count of 1
    // shows that the new list replaced the old one.
    ASSERT_EQ(loaded.GetComponentCount(), 1);
    EXPECT_EQ(loaded.ComponentAt(0), other.GetTransform());
    EXPECT_EQ(other.GetTransform()->GetGameObjectPtr(), &other);
    // `loaded` goes without waking and must leave the Transform to `other`, which is destroyed
    // after it and still needs its own component.
    DestroyObjectWithChecks(&loaded, 0);
    DestroyGameObjectTree(other);
}
