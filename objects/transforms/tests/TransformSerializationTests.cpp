/*
 * Writes trees of transforms to serialized files, loads them through the persistent manager and
 * checks the links, poses and log messages that come out. Sound trees are written from live game
 * objects; other layouts and faulty trees come from plain records that a small writer stores under
 * chosen path ids. Both meet in a map from path ids to instance ids, which turns a loaded tree
 * into text that a test can compare. That map's owner also takes the loaded objects and the file
 * away when its scope ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "files/serialization/CachedWriter.h"
#include "files/serialization/SerializedFileWriter.h"
#include "files/serialization/StreamedBinaryWrite.h"
#include "files/serialization/TypeTreeBuilder.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/persistence/tests/StoredObjects.h"
#include "objects/settings/SerializedVector.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/tests/PosedTree.h"
#include "objects/types/ObjectTransfer.h"

namespace
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

    // One element of the stored children array. It supplies the type name and the Transfer that
    // the array's elements need to be written as references.
    struct StoredTransformReference
    {
        int32_t pathID = 0;
        static const char* GetTypeString() { return "PPtr<Transform>"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer) { transfer.TransferPPtr(pathID); }
    };

    // A Transform's data as another writer might lay it out: the same fields
    // under the same names, the position first. Its tree differs from the
    // class's, so the engine reads it field by field. References are path ids.
    struct StoredTransform
    {
        // The id the record is stored under. It is not part of the transferred data; parent and
        // children hold such ids, with 0 for no parent.
        int32_t pathID = 0;
        int32_t parent = 0;
        std::vector<int32_t> children;
        Vector3f position{ 0, 0, 0 };
        Quaternionf rotation = Quaternionf::Identity();
        Vector3f scale{ 1, 1, 1 };

        // Runs twice per record, once to build the type tree and once to write the bytes. Both
        // take the field order from here, so the stored tree describes the bytes that follow it.
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            int32_t gameObject = 0;
            TransferReference(transfer, gameObject, "m_GameObject", "PPtr<GameObject>");
            // The components are passed as an array starting at x, which needs them to lie next to
            // each other in x, y, z order.
            TransferVector(transfer, &position.x, 3, "m_LocalPosition", "Vector3f");
            TransferVector(transfer, &rotation.x, 4, "m_LocalRotation", "Quaternionf");
            TransferVector(transfer, &scale.x, 3, "m_LocalScale", "Vector3f");
            TransferReference(transfer, parent, "m_Parent", "PPtr<Transform>");
            dynamic_array<StoredTransformReference> stored;
            for (int32_t child : children)
                stored.push_back({ child });
            transfer.Transfer(stored, "m_Children");
        }
    };

    // A GameObject without data: an object of another class for links to point at.
    constexpr int32_t kGameObjectPathID = 50;

    // Stores one object together with a type tree built from its own data, so the file tells the
    // reader which layout to expect. With null data the tree is only the base node and the object
    // has no bytes.
    template<class T>
    void AddStored(SerializedFileWriter& writer, const TypeInfo& type, T* data, int64_t pathID)
    {
        TypeTree tree;
        TypeTreeBuilder builder(tree);
        builder.BeginTransfer("Base", type.className, data, kNoTransferFlags);
        if (data != nullptr)
            data->Transfer(builder);
        builder.EndTransfer();
        dynamic_array<uint8_t> bytes;
        if (data != nullptr)
        {
            MemoryCacheWriter sink(bytes);
            StreamedBinaryWrite write(0);
            write.BeginWriting(sink);
            data->Transfer(write);
            write.EndWriting();
        }
        // A fatal assertion needs a function returning void and leaves just this function, so a
        // caller goes on to its next statement after a failure.
        ASSERT_TRUE(writer.AddObject(pathID, writer.AddType(type.persistentTypeID, tree), bytes.data(), bytes.size()));
    }

    // Declare it before loading: its destructor then cleans up even when an assertion ends the
    // test early.
    struct LoadedFile
    {
        std::string path;
        std::map<int32_t, int32_t> instanceIDs; // path id -> instance id

        // The path id must have been recorded, since map::at throws for an unknown one, and it
        // must belong to a Transform, since the result of the cast is dereferenced.
        Transform& At(int32_t pathID) { return *dynamic_instanceID_cast<Transform>(instanceIDs.at(pathID)); }
        // Gives 0 for null and for a transform that is not in the map, the same value the records
        // use for no parent.
        int32_t PathIDOf(const Transform* transform) const
        {
            for (const auto& [pathID, instanceID] : instanceIDs)
            {
                if (transform != nullptr && transform->GetInstanceID() == instanceID)
                    return pathID;
            }
            return 0;
        }
        // The manager is asked for the ids instead of the map, which may hold only the transforms,
        // so the game objects go too. The objects are first detached from the file, then
        // destroyed, and the file is unloaded last.
        ~LoadedFile()
        {
            PersistentManager& manager = GetPersistentManager();
            dynamic_array<int32_t> loaded;
            manager.GetInstanceIDsOfFile(path.c_str(), loaded);
            for (int32_t instanceID : loaded)
                manager.MakeObjectUnpersistent(instanceID, 0);
            for (int32_t instanceID : loaded)
                Object::DestroyByInstanceID(instanceID);
            manager.UnloadSerializedFile(path.c_str());
        }
    };

    // Takes the records by value because Transfer is not const and the callers pass constant
    // cases. Each file also gets the bare GameObject, for links that point at the wrong class.
    void WriteAndLoad(LoadedFile& file, std::vector<StoredTransform> transforms)
    {
        SerializedFileWriter writer;
        for (StoredTransform& transform : transforms)
            AddStored(writer, Transform::GetTypeInfo(), &transform, transform.pathID);
        // The type argument is spelled out because it cannot be deduced from a null pointer.
        AddStored<StoredTransform>(writer, GameObject::GetTypeInfo(), nullptr, kGameObjectPathID);
        ASSERT_TRUE(writer.WriteToFile(file.path.c_str()));
        ASSERT_EQ(GetPersistentManager().LoadFileCompletely(file.path.c_str()), 0);
        // Only the transforms are recorded. The GameObject's id stays out, as DescribeTree casts
        // each recorded object to Transform.
        for (const StoredTransform& transform : transforms)
            file.instanceIDs[transform.pathID] = IDFor(file.path, transform.pathID);
    }

    // "parent:child,child" per transform with children, roots as "root:..." in path-id order.
    std::string DescribeTree(LoadedFile& file)
    {
        // Each transform gives its id, its parent in angle brackets, its children and a semicolon,
        // in ascending id order. A root 1 with the children 2 and 3 reads "1<0> 2 3;2<1>;3<1>;".
        // Parent and child links are read separately, so a link that holds in one direction only
        // shows up.
        std::string text;
        for (const auto& [pathID, instanceID] : file.instanceIDs)
        {
            Transform& transform = file.At(pathID);
            text += std::to_string(pathID) + "<" + std::to_string(file.PathIDOf(transform.GetParent())) + ">";
            for (Transform* child : transform.GetChildren())
                text += " " + std::to_string(file.PathIDOf(child));
            text += ";";
        }
        return text;
    }

    // The parent and the children are set independently and may contradict each other, which the
    // faulty cases rely on. The pose keeps its identity defaults.
    StoredTransform Node(int32_t pathID, int32_t parent, std::vector<int32_t> children)
    {
        StoredTransform transform;
        transform.pathID = pathID;
        transform.parent = parent;
        transform.children = std::move(children);
        return transform;
    }
}

TEST(TransformSerialization, StreamedRoundTripKeepsTheTreePosesAndGivesItAHierarchy)
{
    const std::string path = TempPath("transform-tree");
    const PosedTree tree = MakePosedTree();
    GameObject& root = *tree.root;

    std::vector<Placement> placements;
    int64_t localID = 1;
    for (GameObject* gameObject : { tree.root, tree.arm, tree.hand, tree.leg })
    {
        // Game objects get the odd ids and their transforms the even ones: root 1 and 2, arm 3 and
        // 4, hand 5 and 6, leg 7 and 8. The ids used below follow from this order.
        placements.push_back({ gameObject, path, localID++, false });
        placements.push_back({ gameObject->GetTransform(), path, localID++, false });
    }
    WriteAndDestroy(placements);
    DestroyObjectWithChecks(&root, 0);

    LoadedFile file{ path, {} };
    ASSERT_EQ(GetPersistentManager().LoadFileCompletely(path.c_str()), 0);
    for (int32_t pathID = 1; pathID <= 8; ++pathID)
        file.instanceIDs[pathID] = IDFor(path, pathID);
    Transform& loadedRoot = *dynamic_instanceID_cast<Transform>(file.instanceIDs[2]);
    // Fatal, because the next lines index into the children.
    ASSERT_EQ(loadedRoot.GetChildCount(), 2);
    Transform& loadedArm = *loadedRoot.GetChildren()[0];
    EXPECT_STREQ(loadedArm.GetName(), "arm");
    EXPECT_STREQ(loadedRoot.GetChildren()[1]->GetName(), "leg");
    ASSERT_EQ(loadedArm.GetChildCount(), 1);
    Transform& loadedHand = *loadedArm.GetChildren()[0];
    EXPECT_STREQ(loadedHand.GetName(), "hand");
    EXPECT_TRUE(loadedRoot.HasHierarchy());
    EXPECT_EQ(loadedRoot.GetHierarchyCount(), 4);
    // All the nodes have to sit in one hierarchy, not in one per transform that happens to have
    // the right links.
    EXPECT_EQ(loadedHand.GetTransformAccess().hierarchy, loadedRoot.GetTransformAccess().hierarchy);

    const Vector3f position = loadedArm.GetLocalPosition();
    EXPECT_EQ(position.x, 1);
    EXPECT_EQ(position.y, 2);
    EXPECT_EQ(position.z, 3);
    // Stored values must come back exactly, while the world position below is computed through the
    // parents and gets a tolerance.
    EXPECT_EQ(loadedArm.GetLocalRotation().y, 0.6f);
    EXPECT_EQ(loadedHand.GetLocalScale().z, 0.5f);
    EXPECT_NEAR(loadedHand.GetPosition().x, 1, 1e-5f);
}

// A stored tree read on demand, through a reference to any of its objects,
// links as one read in full does: the transforms it reaches wake together.
TEST(TransformSerialization, ATreeLoadedThroughAnyOfItsObjectsLinksWhole)
{
    // The id says which object is asked for first: 1 and 5 are game objects, 8 is a transform with
    // no children. Wherever the load starts, the whole tree has to follow.
    const struct
    {
        const char* loadedFirst;
        int64_t localID;
        bool onLoadingThread;
    } kCases[] = {
        { "the root game object", 1, false }, { "the hand game object", 5, false }, { "the leg transform", 8, false },
        { "the hand game object, read on the loading thread", 5, true },
    };
    for (const auto& test : kCases)
    {
        SCOPED_TRACE(test.loadedFirst);
        const std::string path = TempPath("tree-on-demand");
        const PosedTree tree = MakePosedTree();
        std::vector<Placement> placements;
        int64_t localID = 1;
        for (GameObject* gameObject : { tree.root, tree.arm, tree.hand, tree.leg })
        {
            placements.push_back({ gameObject, path, localID++, false });
            placements.push_back({ gameObject->GetTransform(), path, localID++, false });
        }
        WriteAndDestroy(placements);
        DestroyObjectWithChecks(tree.root, 0);

        LoadedFile file{ path, {} };
        // Just the even ids, which are the transforms; DescribeTree could not cast the game
        // objects.
        for (int32_t pathID : { 2, 4, 6, 8 })
            file.instanceIDs[pathID] = IDFor(path, pathID);
        LogCapture log;
        // The thread is joined at once, so the read is over before this thread looks the object up
        // and the two do not overlap.
        if (test.onLoadingThread)
            std::thread([&] { GetPersistentManager().LoadObject(IDFor(path, test.localID)); }).join();
        // In the cases without a thread this lookup is the first request for an object, so it is
        // what has to bring the tree in.
        ASSERT_NE(Object::IDToPointer(IDFor(path, test.localID)), nullptr);
        // The streamed message is evaluated only when the expectation fails, so front() is not
        // reached on an empty list.
        EXPECT_TRUE(log.entries().empty()) << log.entries().front().message;
        EXPECT_EQ(DescribeTree(file), "2<0> 4 8;4<2> 6;6<4>;8<2>;");
        EXPECT_EQ(file.At(2).GetHierarchyCount(), 4);
        // What the loading thread read and nobody wanted yet goes with the file.
        GetPersistentManager().IntegrateAllThreadedObjects();
    }
}

TEST(TransformSerialization, TypeCheckedReadOfAnotherLayoutLinksTheSameTree)
{
    LoadedFile file{ TempPath("transform-other-layout"), {} };
    StoredTransform child = Node(2, 1, {});
    child.position = Vector3f(4, 5, 6);
    child.rotation = Quaternionf(0.6f, 0, 0, 0.8f);
    WriteAndLoad(file, { Node(1, 0, { 2, 3 }), child, Node(3, 1, {}) });
    EXPECT_EQ(DescribeTree(file), "1<0> 2 3;2<1>;3<1>;");
    // The position stands before the rotation in this layout. Read in the class's own order, the
    // numbers would end up in other fields, so one component of each is enough to tell.
    EXPECT_EQ(file.At(2).GetLocalPosition().z, 6);
    EXPECT_EQ(file.At(2).GetLocalRotation().x, 0.6f);
    EXPECT_TRUE(file.At(1).HasHierarchy());
}

// Each stored tree holds a fault next to a sound link that must survive it.
TEST(TransformSerialization, FaultyStoredTreesDropOnlyTheFaultyLinks)
{
    struct Case
    {
        const char* name;
        std::vector<StoredTransform> transforms;
        const char* tree;
        const char* error;
    };
    // In the first case 1 lists 3, but 3 names no parent, so that link goes and the one to 2
    // stays. A cycle is opened at one link: 3 and 4 name each other, 3 becomes a root and keeps 4
    // as its child. A missing object, id 77, is reported like one of another class.
    const Case cases[] = {
        { "child that names another parent", { Node(1, 0, { 2, 3 }), Node(2, 1, {}), Node(3, 0, {}) }, "1<0> 2;2<1>;3<0>;",
          "lists 'Transform' as a child, which names another parent" },
        { "parent that does not list the child", { Node(1, 0, { 2 }), Node(2, 1, {}), Node(3, 1, {}) }, "1<0> 2;2<1>;3<0>;",
          "names 'Transform' as its parent, which does not list it" },
        { "child listed twice", { Node(1, 0, { 2, 3, 2 }), Node(2, 1, {}), Node(3, 1, {}) }, "1<0> 2 3;2<1>;3<1>;",
          "twice as a child" },
        { "two transforms in a cycle", { Node(1, 0, { 2 }), Node(2, 1, {}), Node(3, 4, { 4 }), Node(4, 3, { 3 }) },
          "1<0> 2;2<1>;3<0> 4;4<3>;", "form a cycle" },
        { "transform that is its own parent", { Node(1, 1, { 1, 2 }), Node(2, 1, {}) }, "1<0> 2;2<1>;", "form a cycle" },
        { "child that is not a Transform", { Node(1, 0, { kGameObjectPathID, 2 }), Node(2, 1, {}) }, "1<0> 2;2<1>;",
          "lists an object that is not a Transform as a child" },
        { "child that is missing", { Node(1, 0, { 77, 2 }), Node(2, 1, {}) }, "1<0> 2;2<1>;",
          "lists an object that is not a Transform as a child" },
        { "parent that is not a Transform", { Node(1, 0, { 2 }), Node(2, 1, {}), Node(3, kGameObjectPathID, {}) },
          "1<0> 2;2<1>;3<0>;", "names an object that is not a Transform as its parent" },
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        LogCapture log;
        LoadedFile file{ TempPath("transform-faulty"), {} };
        WriteAndLoad(file, test.transforms);
        EXPECT_EQ(DescribeTree(file), test.tree);
        EXPECT_TRUE(log.Contains(test.error));
        // Dropping a link can leave a transform without a parent. Such a new root needs a
        // hierarchy of its own, just as the roots that were stored as such.
        for (const auto& [pathID, instanceID] : file.instanceIDs)
        {
            if (file.At(pathID).GetParent() == nullptr)
            {
                EXPECT_TRUE(file.At(pathID).HasHierarchy()) << pathID;
            }
        }
    }
}

TEST(TransformSerialization, NonFinitePoseBecomesTheIdentityAndTheLinksStay)
{
    const float bad[] = { kNaN, std::numeric_limits<float>::infinity() };
    for (float value : bad)
    {
        LogCapture log;
        LoadedFile file{ TempPath("transform-non-finite"), {} };
        StoredTransform child = Node(2, 1, {});
        child.position = Vector3f(1, 2, 3);
        // Only one component is bad, but the whole pose is given up: the sound position (1, 2, 3)
        // is expected as 0 too. Parts of a broken pose are not mixed with defaults.
        child.scale = Vector3f(1, value, 1);
        WriteAndLoad(file, { Node(1, 0, { 2 }), child });
        EXPECT_EQ(DescribeTree(file), "1<0> 2;2<1>;");
        EXPECT_EQ(file.At(2).GetLocalPosition().x, 0);
        EXPECT_EQ(file.At(2).GetLocalScale().y, 1);
        EXPECT_EQ(file.At(2).GetLocalRotation().w, 1);
        EXPECT_TRUE(log.Contains("is not finite; it takes the identity pose"));
    }
}


// A stored rotation far from unit length is read as the setters store one: of
// unit length, and the identity for one without a direction. Left as stored, a
// zero one turned every child's world position onto its parent's while the
// matrices kept them apart. One off unit length by rounding keeps its bits, so
// a file read and written back stays the same.
TEST(TransformSerialization, StoredRotationsOfOtherLengthsAreNormalised)
{
    struct Case
    {
        const char* name;
        Quaternionf stored;
        Quaternionf expected;
        float tolerance;
    };
    // The w part is one float step above 0.8f, so the squared length is about 1.0000001. That is
    // within rounding, and the zero tolerance of its case demands that the value comes back
    // unchanged.
    const Quaternionf rounded(0, 0.6f, 0, 0.80000007f);
    const Case cases[] = {
        { "zero", Quaternionf(0, 0, 0, 0), Quaternionf::Identity(), 1e-6f },
        { "twice the identity", Quaternionf(0, 0, 0, 2), Quaternionf::Identity(), 1e-6f },
        { "a turn five long", Quaternionf(0, 3, 0, 4), Quaternionf(0, 0.6f, 0, 0.8f), 1e-6f },
        { "off unit length by rounding", rounded, rounded, 0.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoadedFile file{ TempPath("transform-rotation-length"), {} };
        StoredTransform root = Node(1, 0, { 2 });
        root.rotation = c.stored;
        StoredTransform child = Node(2, 1, {});
        // The child sits away from the root's origin, so its world position depends on the root's
        // rotation. At an offset of 0 a wrong rotation would not show.
        child.position = Vector3f(1, 2, 3);
        WriteAndLoad(file, { root, child });
        // For the stored (0, 3, 0, 4) the length is the root of 9 + 16, which is 5, so 0.6 and 0.8
        // are expected here.
        const Quaternionf rotation = file.At(1).GetLocalRotation();
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(rotation[i], c.expected[i], c.tolerance) << i;
        // The child's world position and the parent's matrix reach the same point by different
        // ways. They agree only if both work from the same normalised rotation.
        const Vector3f world = file.At(2).GetPosition();
        const Vector3f expected = file.At(1).GetLocalToWorldMatrix().MultiplyPoint3(Vector3f(1, 2, 3));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(world[i], expected[i], 1e-5f) << i;
    }
}
