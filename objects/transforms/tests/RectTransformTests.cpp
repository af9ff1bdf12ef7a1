#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/math/tests/MathTestUtilities.h"
#include "core/utilities/tests/LogCapture.h"
#include "core/utilities/OpenHashTable.h"
#include "objects/gameobjects/CloneObject.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/persistence/tests/StoredObjects.h"
#include "objects/transforms/RectTransform.h"
#include "objects/types/MessageHandlerRegistry.h"

// Counts "OnRectTransformDimensionsChange" per GameObject name in TestTrace().
class DimensionsTracer : public Zeroza::Component
{
    VISTREL_CLASS(DimensionsTracer, Zeroza::Component)
public:
    explicit DimensionsTracer(MemLabelId label) : Zeroza::Component(label) {}
    void OnDimensions(const MessageData&)
    {
        TestTrace().push_back(std::string(GetGameObjectPtr()->GetName()) + " dimensions");
        if (reaction != nullptr)
            reaction(*this);
    }

    // Run after tracing, as a script's handler runs.
    void (*reaction)(DimensionsTracer& self) = nullptr;
    int32_t peerID = 0;
};

namespace
{
    void RegisterDimensionsTracer()
    {
        GetMessageHandlerRegistry().RegisterMessageCallback(DimensionsTracer::GetTypeInfo(), kOnRectTransformDimensionsChange,
                                                            VISTREL_MESSAGE_HANDLER(DimensionsTracer, OnDimensions), nullptr);
    }
}

VISTREL_IMPLEMENT_CLASS(DimensionsTracer, 900401, { .initialize = &RegisterDimensionsTracer });

namespace
{
    using UI::RectTransform;

    // A GameObject whose Transform is a RectTransform, traced.
    GameObject& MakeRectObject(const char* name, GameObject* parent)
    {
        GameObject* gameObject = NewObject<GameObject>();
        gameObject->Reset();
        gameObject->SetName(name);
        RectTransform* rectTransform = NewObject<RectTransform>();
        gameObject->InsertTransformFirst(*rectTransform);
        gameObject->AppendComponent(*NewObject<DimensionsTracer>());
        if (parent != nullptr)
            rectTransform->SetParent(parent->GetTransform());
        return *gameObject;
    }

    RectTransform& Rect(GameObject& gameObject)
    {
        return *static_cast<RectTransform*>(gameObject.GetTransform());
    }

    void ExpectRect(const Rectf& expected, const Rectf& actual)
    {
        EXPECT_FLOAT_EQ(expected.x, actual.x);
        EXPECT_FLOAT_EQ(expected.y, actual.y);
        EXPECT_FLOAT_EQ(expected.width, actual.width);
        EXPECT_FLOAT_EQ(expected.height, actual.height);
    }

    // A 400 x 200 canvas-like parent with its pivot at its lower left corner,
    // and a child stretched over it with a 20 x 10 inset.
    class RectTransformTest : public ::testing::Test
    {
    protected:
        RectTransformTest()
        {
            Rect(parentObject).SetSizeDelta(Vector2f(400, 200));
            Rect(parentObject).SetPivot(Vector2f(0, 0));
            Rect(childObject).SetAnchorMin(Vector2f(0, 0));
            Rect(childObject).SetAnchorMax(Vector2f(1, 1));
            Rect(childObject).SetSizeDelta(Vector2f(-20, -10));
            TestTrace().clear();
        }
        ~RectTransformTest() override { DestroyGameObjectTree(parentObject); }

        GameObject& parentObject = MakeRectObject("parent", nullptr);
        GameObject& childObject = MakeRectObject("child", &parentObject);
        RectTransform& parent = Rect(parentObject);
        RectTransform& child = Rect(childObject);
    };
}

TEST_F(RectTransformTest, RectsFollowAnchorsSizeDeltaAndPivot)
{
    ExpectRect(Rectf{ 0, 0, 400, 200 }, parent.GetRect());
    ExpectRect(Rectf{ -190, -95, 380, 190 }, child.GetRect());
    ExpectNear(Vector3f(200, 100, 0), child.GetLocalPosition(), 0); // centre of the parent

    child.SetPivot(Vector2f(0, 1));
    child.SetAnchoredPosition(Vector2f(5, -5));
    ExpectRect(Rectf{ 0, -190, 380, 190 }, child.GetRect());
    ExpectNear(Vector3f(5, 195, 0), child.GetLocalPosition(), 0); // top left corner, then the offset

    // A fixed-size child anchored at the parent's right edge.
    child.SetAnchorMin(Vector2f(1, 0.5f));
    child.SetAnchorMax(Vector2f(1, 0.5f));
    child.SetSizeDelta(Vector2f(50, 30));
    ExpectRect(Rectf{ 0, -30, 50, 30 }, child.GetRect());
    ExpectNear(Vector3f(405, 95, 0), child.GetLocalPosition(), 0);
}

TEST_F(RectTransformTest, ParentSizeChangesReachTheChildrenWithNotice)
{
    parent.SetSizeDelta(Vector2f(800, 200));
    ExpectRect(Rectf{ -390, -95, 780, 190 }, child.GetRect());
    EXPECT_EQ(TestTrace(), (std::vector<std::string>{ "child dimensions", "parent dimensions" }));

    TestTrace().clear();
    parent.SetAnchoredPosition(Vector2f(3, 3)); // a move, not a resize
    EXPECT_TRUE(TestTrace().empty());
}

// A parent that takes a new parent is laid out again on first use. A script
// told of another rect's change may set the size of its child before then:
// the notice still reaches that child and its own children; the parent, only
// read on the way, hears nothing.
TEST_F(RectTransformTest, ASizeSetUnderAParentNotYetLaidOutAgainIsTold)
{
    static RectTransform* s_Resized;
    s_Resized = &child;
    GameObject& wideObject = MakeRectObject("wide", nullptr);
    Rect(wideObject).SetSizeDelta(Vector2f(800, 400));
    GameObject& grandchildObject = MakeRectObject("grandchild", &childObject);
    Rect(grandchildObject).SetAnchorMin(Vector2f(0, 0));
    Rect(grandchildObject).SetAnchorMax(Vector2f(1, 1));
    Rect(grandchildObject).SetSizeDelta(Vector2f(0, 0));
    // Stretched over what it stands in.
    parent.SetAnchorMin(Vector2f(0, 0));
    parent.SetAnchorMax(Vector2f(1, 1));
    parent.SetSizeDelta(Vector2f(0, 0));
    (void)Rect(grandchildObject).GetRect();
    GameObject& otherObject = MakeRectObject("other", nullptr);
    otherObject.QueryComponent<DimensionsTracer>()->reaction = [](DimensionsTracer&) { s_Resized->SetSizeDelta(Vector2f(-40, -20)); };
    ASSERT_TRUE(parent.SetParent(&Rect(wideObject)));
    TestTrace().clear();

    Rect(otherObject).SetSizeDelta(Vector2f(10, 10));
    EXPECT_EQ(TestTrace(), (std::vector<std::string>{ "other dimensions", "grandchild dimensions", "child dimensions" }));
    ExpectRect(Rectf{ -380, -190, 760, 380 }, child.GetRect());
    ExpectRect(Rectf{ -380, -190, 760, 380 }, Rect(grandchildObject).GetRect());
    parent.SetParent(nullptr);
    DestroyGameObjectTree(wideObject);
    DestroyGameObjectTree(otherObject);
}

// A script told that its rect changed may destroy a sibling or the parent
// whose resize reached it: the re-layout goes on with what is left.
TEST(RectTransformLayoutHandlers, DestroyingObjectsInTheDimensionsHandlerLeavesTheRest)
{
    enum Member { kRoot, kFirst, kSecond };
    struct Case
    {
        const char* name;
        Member destroyed;
        std::vector<std::string> trace;
    } cases[] = {
        { "the next sibling", kSecond, { "first dimensions", "root dimensions" } },
        { "the parent", kRoot, { "first dimensions" } },
    };
    for (const Case& c : cases)
    {
        GameObject& root = MakeRectObject("root", nullptr);
        GameObject& first = MakeRectObject("first", &root);
        GameObject& second = MakeRectObject("second", &root);
        for (GameObject* child : { &first, &second })
        {
            Rect(*child).SetAnchorMin(Vector2f(0, 0));
            Rect(*child).SetAnchorMax(Vector2f(1, 1));
        }
        GameObject* const members[] = { &root, &first, &second };
        const int32_t destroyedID = members[c.destroyed]->GetInstanceID();
        DimensionsTracer& tracer = *first.QueryComponent<DimensionsTracer>();
        tracer.peerID = destroyedID;
        tracer.reaction = [](DimensionsTracer& self) {
            self.reaction = nullptr;
            DestroyObjectWithChecks(Object::IDToPointer(self.peerID), 0);
        };
        const int32_t rootID = root.GetInstanceID();
        TestTrace().clear();

        Rect(root).SetSizeDelta(Vector2f(300, 100));
        EXPECT_EQ(TestTrace(), c.trace) << c.name;
        EXPECT_EQ(Object::IDToPointer(destroyedID), nullptr) << c.name;
        if (GameObject* left = dynamic_instanceID_cast<GameObject>(rootID))
            DestroyObjectWithChecks(left, 0);
    }
}

// A script that, told of the new dimensions, unloads the stored tree (deleted,
// still in its file) ends the layout without reading anything back from the file.
TEST(RectTransformLayoutHandlers, AHandlerThatUnloadsTheStoredTreeEndsTheLayoutReadingNothingBack)
{
    static std::vector<int32_t> s_Unloaded;
    const std::string path = TempPath("stored rect tree");
    {
        GameObject& root = MakeRectObject("root", nullptr);
        GameObject& child = MakeRectObject("child", &root);
        Rect(child).SetAnchorMin(Vector2f(0, 0));
        Rect(child).SetAnchorMax(Vector2f(1, 1));
        int64_t localID = 1;
        std::vector<Placement> placements;
        for (GameObject* gameObject : { &root, &child })
        {
            placements.push_back({ gameObject, path, localID++, false });
            for (int32_t i = 0; i < gameObject->GetComponentCount(); ++i)
                placements.push_back({ gameObject->ComponentAt(i), path, localID++, false });
        }
        WriteAndDestroy(placements);
        DestroyObjectWithChecks(&root, 0);
    }
    s_Unloaded.clear();
    for (int64_t localID = 6; localID >= 1; --localID)
        s_Unloaded.push_back(IDFor(path, localID));
    auto* root = dynamic_instanceID_cast<GameObject>(IDFor(path, 1));
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(Rect(*root).GetChildCount(), 1);
    GameObject& child = *Rect(*root).GetChildren()[0]->GetGameObjectPtr();
    child.QueryComponent<DimensionsTracer>()->reaction = [](DimensionsTracer&) {
        for (int32_t id : s_Unloaded)
            Object::DestroyByInstanceID(id);
    };

    Rect(*root).SetSizeDelta(Vector2f(300, 100));
    Int32PointerHashMap& map = GetInstanceIDToObjectMap();
    for (int32_t id : s_Unloaded)
    {
        EXPECT_TRUE(map.find(id) == map.end()) << id;
        Object::DestroyByInstanceID(id);
    }
}

// A loaded hierarchy can nest rect transforms deeper than the call stack has
// room for levels: a resize of the root reaches the bottom with notice, deepest
// first, and the bottom's rect brings every dirty level above it up to date.
TEST(RectTransformDeepChain, LayoutReachesBothEndsOfAVeryDeepChain)
{
    constexpr int kDepth = 30000;
    GameObject& rootObject = MakeRectObject("root", nullptr);
    std::vector<RectTransform*> levels{ &Rect(rootObject) };
    for (int i = 1; i < kDepth; ++i)
    {
        GameObject& level = MakeRectObject(i + 1 < kDepth ? "level" : "bottom", nullptr);
        Rect(level).AttachClonedSubtree(levels.back());
        levels.push_back(&Rect(level));
    }
    TestTrace().clear();

    Rect(rootObject).SetSizeDelta(Vector2f(300, 100)); // every level is laid out the first time
    ASSERT_EQ(TestTrace().size(), static_cast<size_t>(kDepth));
    EXPECT_EQ(TestTrace().front(), "bottom dimensions");
    EXPECT_EQ(TestTrace().back(), "root dimensions");
    TestTrace().clear();

    for (RectTransform* level : levels)
        level->MarkDirty();
    ExpectRect(Rectf{ -50, -50, 100, 100 }, levels.back()->GetRect());
    EXPECT_TRUE(TestTrace().empty()) << "reading a rect tells nobody";
    DestroyObjectWithChecks(&rootObject, 0);
}

TEST_F(RectTransformTest, SettersIgnoreChangesWithinTenUnitsInTheLastPlace)
{
    float nearly = 1.0f; // ten units in the last place above 1
    for (int i = 0; i < 10; ++i)
        nearly = std::nextafter(nearly, 2.0f);
    child.SetAnchorMax(Vector2f(nearly, 1));
    EXPECT_EQ(child.GetAnchorMax().x, 1.0f);
    EXPECT_TRUE(TestTrace().empty());

    child.SetAnchorMax(Vector2f(std::nextafter(nearly, 2.0f), 1));
    EXPECT_GT(child.GetAnchorMax().x, 1.0f);
    EXPECT_EQ(TestTrace(), std::vector<std::string>{ "child dimensions" });

    TestTrace().clear();
    child.SetAnchoredPosition(Vector2f(-0.0f, 0.0f)); // -0 equals +0
    EXPECT_TRUE(TestTrace().empty());
}

TEST_F(RectTransformTest, DirectTransformMovesBecomeTheAnchoredPosition)
{
    child.SetLocalPosition(Vector3f(210, 90, 4));
    EXPECT_EQ(child.GetSizeDelta().x, -20.0f); // plain reads do not update
    const Vector2f anchored = child.GetAnchoredPosition();
    EXPECT_FLOAT_EQ(anchored.x, 10);
    EXPECT_FLOAT_EQ(anchored.y, -10);

    // The late-update step takes pending moves of every rect transform.
    child.SetPosition(Vector3f(250, 100, 0));
    RectTransform::UpdateAllRectTransforms();
    parent.SetSizeDelta(Vector2f(400, 400)); // a re-layout keeps the taken offset from the anchors
    ExpectNear(Vector3f(250, 200, 0), child.GetLocalPosition(), 1e-4f);
}

TEST_F(RectTransformTest, WorldRectSurvivesANewParent)
{
    GameObject& otherObject = MakeRectObject("other", nullptr);
    RectTransform& other = Rect(otherObject);
    other.SetSizeDelta(Vector2f(100, 50));
    other.SetLocalPosition(Vector3f(30, 40, 0));

    Vector3f worldPosition;
    Vector2f size;
    child.CaptureWorldRect(worldPosition, size);
    ASSERT_TRUE(child.SetParent(&other, Transform::kWorldPositionStays));
    child.ApplyWorldRect(worldPosition, size);
    ExpectNear(worldPosition, child.GetPosition(), 1e-4f);
    EXPECT_FLOAT_EQ(child.GetRect().width, 380);
    EXPECT_FLOAT_EQ(child.GetRect().height, 190);
    EXPECT_FLOAT_EQ(child.GetSizeDelta().x, 280); // the new parent is 100 wide
    ASSERT_TRUE(child.SetParent(&parent));
    DestroyGameObjectTree(otherObject);
}

TEST_F(RectTransformTest, ANewParentKeepsTheAnchoredPositionAndMovesTheLocalOne)
{
    // Re-parenting marks the moved transform changed for the other systems;
    // the rect layout still places it by its anchored position in the new parent.
    GameObject& otherObject = MakeRectObject("other", nullptr);
    RectTransform& other = Rect(otherObject);
    other.SetSizeDelta(Vector2f(100, 50));
    other.SetPivot(Vector2f(0, 0));
    child.SetAnchorMin(Vector2f(0.5f, 0.5f));
    child.SetAnchorMax(Vector2f(0.5f, 0.5f));
    child.SetAnchoredPosition(Vector2f(10, 5));
    ASSERT_TRUE(child.SetParent(&other, Transform::kLocalPositionStays));
    EXPECT_TRUE(child.GetHasChanged());
    EXPECT_FLOAT_EQ(child.GetAnchoredPosition().x, 10);
    EXPECT_FLOAT_EQ(child.GetAnchoredPosition().y, 5);
    (void)child.GetRect();
    ExpectNear(Vector3f(60, 30, 0), child.GetLocalPosition(), 0); // the new parent's centre, then the offset
    ASSERT_TRUE(child.SetParent(&parent));
    DestroyGameObjectTree(otherObject);
}

TEST_F(RectTransformTest, CopiesKeepTheRectLayout)
{
    child.SetPivot(Vector2f(0.25f, 1));
    child.SetAnchoredPosition(Vector2f(12, -8));
    const struct
    {
        const char* copy;
        Object* (*make)(GameObject& source, Transform& parent);
    } copies[] = {
        { "keeping the local pose", [](GameObject& source, Transform& parent) { return CloneObjectWithParent(source, parent, false); } },
        { "keeping the world pose", [](GameObject& source, Transform& parent) { return CloneObjectWithParent(source, parent, true); } },
        { "placed where the source is", [](GameObject& source, Transform& parent) {
              Transform& transform = *source.GetTransform();
              return InstantiateObjectWithParent(source, parent, transform.GetPosition(), transform.GetRotation());
          } },
    };
    for (const auto& test : copies)
    {
        SCOPED_TRACE(test.copy);
        GameObject* copy = static_cast<GameObject*>(test.make(childObject, parent));
        ASSERT_NE(copy, nullptr);
        RectTransform& copied = Rect(*copy);
        EXPECT_EQ(copied.GetAnchorMin(), child.GetAnchorMin());
        EXPECT_EQ(copied.GetAnchorMax(), child.GetAnchorMax());
        EXPECT_EQ(copied.GetSizeDelta(), child.GetSizeDelta());
        EXPECT_EQ(copied.GetPivot(), child.GetPivot());
        EXPECT_EQ(copied.GetAnchoredPosition(), child.GetAnchoredPosition());
        ExpectRect(Rectf{ -95, -190, 380, 190 }, copied.GetRect());
        ExpectNear(Vector3f(112, 192, 0), copied.GetLocalPosition(), 1e-4f);
        DestroyGameObjectTree(*copy);
    }
}

// A stored layout that is not finite would lay the rect out at a position that
// is not finite, which a Transform's own read refuses from a file: it takes the
// default layout instead, and the rect and its position stay finite.
TEST(RectTransformStoredLayout, ANonFiniteStoredLayoutTakesTheDefaultOne)
{
    const struct
    {
        const char* field;
        void (*store)(RectTransform& rect);
    } cases[] = {
        { "anchor min", [](RectTransform& rect) { rect.SetAnchorMin(Vector2f(std::numeric_limits<float>::quiet_NaN(), 0)); } },
        { "anchor max", [](RectTransform& rect) { rect.SetAnchorMax(Vector2f(1, std::numeric_limits<float>::infinity())); } },
        { "anchored position", [](RectTransform& rect) { rect.SetAnchoredPosition(Vector2f(std::numeric_limits<float>::quiet_NaN(), 3)); } },
        { "size delta", [](RectTransform& rect) { rect.SetSizeDelta(Vector2f(40, -std::numeric_limits<float>::infinity())); } },
        { "pivot", [](RectTransform& rect) { rect.SetPivot(Vector2f(std::numeric_limits<float>::infinity(), 0)); } },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.field);
        const std::string path = TempPath("non-finite rect");
        {
            GameObject& gameObject = MakeRectObject("stored", nullptr);
            Rect(gameObject).SetAnchoredPosition(Vector2f(7, 9));
            test.store(Rect(gameObject));
            std::vector<Placement> placements{ { &gameObject, path, 1, false } };
            for (int32_t i = 0; i < gameObject.GetComponentCount(); ++i)
                placements.push_back({ gameObject.ComponentAt(i), path, int64_t(i) + 2, false });
            WriteAndDestroy(placements);
            DestroyObjectWithChecks(&gameObject, 0);
        }
        LogCapture log;
        auto* loaded = dynamic_instanceID_cast<GameObject>(IDFor(path, 1));
        ASSERT_NE(loaded, nullptr);
        RectTransform& rect = Rect(*loaded);
        EXPECT_EQ(rect.GetAnchorMin(), Vector2f(0.5f, 0.5f));
        EXPECT_EQ(rect.GetAnchorMax(), Vector2f(0.5f, 0.5f));
        EXPECT_EQ(rect.GetAnchoredPosition(), Vector2f(0, 0));
        EXPECT_EQ(rect.GetSizeDelta(), Vector2f(100, 100));
        EXPECT_EQ(rect.GetPivot(), Vector2f(0.5f, 0.5f));
        ExpectRect(Rectf{ -50, -50, 100, 100 }, rect.GetRect());
        ExpectNear(Vector3f(0, 0, 0), rect.GetLocalPosition(), 0);
        EXPECT_EQ(log.Count("is not finite; it takes the default layout"), 1);
        DestroyGameObjectTree(*loaded);
    }
}

// A rect moved through its Transform and stored before anything read its layout
// once went into the file with its new position but its old anchored position,
// and the loaded one laid itself out back where it was before the move.
TEST(RectTransformPendingMoves, ARectMovedThroughItsTransformIsStoredWhereTheMovePutIt)
{
    const struct
    {
        const char* how;
        GameObject& (*store)(GameObject& source);
    } stores[] = {
        { "copied", [](GameObject& source) -> GameObject& { return *static_cast<GameObject*>(CloneObject(source)); } },
        { "written to a file and read back",
          [](GameObject& source) -> GameObject& {
              const std::string path = TempPath("moved rect");
              std::vector<Placement> placements{ { &source, path, 1, false } };
              for (int32_t i = 0; i < source.GetComponentCount(); ++i)
                  placements.push_back({ source.ComponentAt(i), path, int64_t(i) + 2, false });
              WriteAndDestroy(placements);
              return *dynamic_instanceID_cast<GameObject>(IDFor(path, 1));
          } },
    };
    for (const auto& test : stores)
    {
        SCOPED_TRACE(test.how);
        GameObject& source = MakeRectObject("moved", nullptr);
        Rect(source).SetAnchoredPosition(Vector2f(7, 9));
        Rect(source).SetLocalPosition(Vector3f(30, 40, 0));
        GameObject& stored = test.store(source);
        RectTransform& rect = Rect(stored);
        EXPECT_EQ(rect.GetAnchoredPosition(), Vector2f(30, 40));
        (void)rect.GetRect();
        ExpectNear(Vector3f(30, 40, 0), rect.GetLocalPosition(), 0);
        DestroyGameObjectTree(stored);
        DestroyObjectWithChecks(&source, 0);
    }
}

TEST(RectTransformPendingMoves, ARectMovedKeepingItsWorldPoseStaysWhereverItsLayoutIsFirstRead)
{
    // Re-parented keeping its world pose, the middle rect has a move still to
    // take into its anchored position when its layout is first read: through
    // its own rect, or through its child's, which reads the parent's rect first.
    const struct
    {
        const char* read;
        void (*apply)(RectTransform& middle, RectTransform& bottom);
    } reads[] = {
        { "its own rect", [](RectTransform& middle, RectTransform&) { (void)middle.GetRect(); } },
        { "its child's rect", [](RectTransform&, RectTransform& bottom) { (void)bottom.GetRect(); } },
        { "its child's anchored position", [](RectTransform&, RectTransform& bottom) { (void)bottom.GetAnchoredPosition(); } },
    };
    for (const auto& test : reads)
    {
        SCOPED_TRACE(test.read);
        GameObject& topObject = MakeGameObject("top");
        GameObject& middleObject = MakeRectObject("middle", &topObject);
        GameObject& bottomObject = MakeRectObject("bottom", &middleObject);
        topObject.GetTransform()->SetLocalPosition(Vector3f(1, 2, 3));
        RectTransform& middle = Rect(middleObject);
        middle.SetAnchoredPosition(Vector2f(4, 5));
        ASSERT_TRUE(middle.SetParent(nullptr, Transform::kWorldPositionStays));
        test.apply(middle, Rect(bottomObject));
        ExpectNear(Vector3f(5, 7, 3), middle.GetPosition(), 1e-5f);
        EXPECT_FLOAT_EQ(middle.GetAnchoredPosition().x, 5);
        EXPECT_FLOAT_EQ(middle.GetAnchoredPosition().y, 7);
        DestroyGameObjectTree(middleObject);
        DestroyGameObjectTree(topObject);
    }
}

TEST_F(RectTransformTest, ChildrenKeepTheirAnchoredPositionWhenTheirParentsRectChangesWithANewParent)
{
    // The stretched child takes the new parent's size; its own child, anchored
    // at its lower left corner, stays at the same offset from that corner.
    for (const int32_t options : { Transform::kLocalPositionStays, Transform::kWorldPositionStays })
    {
        SCOPED_TRACE(options);
        GameObject& otherObject = MakeRectObject("other", nullptr);
        RectTransform& other = Rect(otherObject);
        other.SetSizeDelta(Vector2f(100, 50));
        other.SetPivot(Vector2f(0, 0));
        GameObject& cornerObject = MakeRectObject("corner", &childObject);
        RectTransform& corner = Rect(cornerObject);
        corner.SetAnchorMin(Vector2f(0, 0));
        corner.SetAnchorMax(Vector2f(0, 0));
        corner.SetAnchoredPosition(Vector2f(10, 5));

        ASSERT_TRUE(child.SetParent(&other, options));
        EXPECT_FLOAT_EQ(corner.GetAnchoredPosition().x, 10);
        EXPECT_FLOAT_EQ(corner.GetAnchoredPosition().y, 5);
        const Rectf childRect = child.GetRect();
        EXPECT_FLOAT_EQ(childRect.width, 80); // 100 wide with the 20 inset
        ExpectNear(Vector3f(childRect.x + 10, childRect.y + 5, 0), corner.GetLocalPosition(), 1e-4f);
        EXPECT_FLOAT_EQ(corner.GetAnchoredPosition().x, 10);
        EXPECT_FLOAT_EQ(corner.GetAnchoredPosition().y, 5);

        ASSERT_TRUE(child.SetParent(&parent));
        DestroyGameObjectTree(cornerObject);
        DestroyGameObjectTree(otherObject);
    }
}

TEST_F(RectTransformTest, ReplacingATransformKeepsItsPlace)
{
    GameObject& plainObject = MakeGameObject("plain", &parentObject);
    Transform& plain = *plainObject.GetTransform();
    plain.SetLocalPosition(Vector3f(1, 2, 3));
    RectTransform* replacement = NewObject<RectTransform>();
    plain.ReplaceWith(*replacement);
    EXPECT_EQ(replacement->GetParent(), &parent);
    EXPECT_EQ(parent.GetChildren()[1], replacement);
    EXPECT_EQ(plain.GetParent(), nullptr);
    EXPECT_FALSE(plain.HasHierarchy());
    ExpectNear(Vector3f(1, 2, 3), replacement->GetLocalPosition(), 0);
    EXPECT_EQ(replacement->GetTransformAccess().hierarchy, parent.GetTransformAccess().hierarchy);

    replacement->SetLocalPosition(Vector3f(250, 100, 0)); // the replacement follows moves as a rect transform
    EXPECT_FLOAT_EQ(replacement->GetAnchoredPosition().x, 50);

    plainObject.EraseComponentAt(0);
    plainObject.InsertTransformFirst(*replacement);
    Object::DestroyAndUnregister(&plain);
}

// The new rect transform lays out its children at once; a child's script,
// told of its new rect, may destroy the game object whose Transform is replaced.
TEST(RectTransformLayoutHandlers, AChildsHandlerThatDestroysTheGameObjectGettingARectTransformEndsTheAdd)
{
    GameObject& plainObject = MakeGameObject("plain");
    plainObject.GetTransform()->SetLocalPosition(Vector3f(1, 2, 0));
    GameObject& childObject = MakeRectObject("child", &plainObject);
    Rect(childObject).SetAnchorMin(Vector2f(0, 0));
    Rect(childObject).SetAnchorMax(Vector2f(1, 1)); // its rect grows with a rect parent
    DimensionsTracer& tracer = *childObject.QueryComponent<DimensionsTracer>();
    const int32_t plainID = plainObject.GetInstanceID();
    const int32_t childID = childObject.GetInstanceID();
    tracer.peerID = plainID;
    tracer.reaction = [](DimensionsTracer& self) {
        self.reaction = nullptr;
        DestroyObjectWithChecks(Object::IDToPointer(self.peerID), 0);
    };
    TestTrace().clear();

    EXPECT_EQ(AddComponentOfType(plainObject, RectTransform::GetTypeInfo()), nullptr);
    EXPECT_EQ(TestTrace(), std::vector<std::string>{ "child dimensions" });
    EXPECT_EQ(FindLiveObject(plainID), nullptr);
    EXPECT_EQ(FindLiveObject(childID), nullptr);
}

// While the children are laid out the replaced Transform belongs to no game
// object: a child's script may destroy it at once, or destroy the game object's
// parent, which takes the game object along with its new rect.
TEST(RectTransformLayoutHandlers, AChildsHandlerThatDestroysTheOldTransformOrTheParentLeavesNothingHalfSwapped)
{
    struct Case
    {
        const char* destroyed;
        Object& (*victim)(GameObject& top, GameObject& plain);
        bool plainSurvives;
    } cases[] = {
        { "the old Transform", [](GameObject&, GameObject& plain) -> Object& { return *plain.GetTransform(); }, true },
        { "the parent", [](GameObject& top, GameObject&) -> Object& { return top; }, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.destroyed);
        GameObject& topObject = MakeGameObject("top");
        GameObject& plainObject = MakeGameObject("plain", &topObject);
        plainObject.GetTransform()->SetLocalPosition(Vector3f(1, 2, 0));
        GameObject& childObject = MakeRectObject("child", &plainObject);
        Rect(childObject).SetAnchorMin(Vector2f(0, 0));
        Rect(childObject).SetAnchorMax(Vector2f(1, 1));
        DimensionsTracer& tracer = *childObject.QueryComponent<DimensionsTracer>();
        const int32_t victimID = c.victim(topObject, plainObject).GetInstanceID();
        const int32_t topID = topObject.GetInstanceID();
        const int32_t plainID = plainObject.GetInstanceID();
        const int32_t childID = childObject.GetInstanceID();
        tracer.peerID = victimID;
        tracer.reaction = [](DimensionsTracer& self) {
            self.reaction = nullptr;
            DestroyObjectWithChecks(Object::IDToPointer(self.peerID), 0);
        };
        TestTrace().clear();

        Zeroza::Component* added = AddComponentOfType(plainObject, RectTransform::GetTypeInfo());
        EXPECT_EQ(TestTrace(), std::vector<std::string>{ "child dimensions" });
        EXPECT_EQ(FindLiveObject(victimID), nullptr);
        EXPECT_EQ(added != nullptr, c.plainSurvives);
        EXPECT_EQ(FindLiveObject(plainID) != nullptr, c.plainSurvives);
        EXPECT_EQ(FindLiveObject(childID) != nullptr, c.plainSurvives);
        if (c.plainSurvives)
        {
            EXPECT_EQ(plainObject.GetTransform(), added);
            EXPECT_EQ(Rect(childObject).GetParent(), added);
        }
        for (int32_t id : { topID, plainID })
            DestroyObjectWithChecks(FindLiveObject(id), 0);
    }
}

// A child's script told of its new rect may give the game object yet another
// Transform, replacing the rect transform being added before it is attached:
// that later replacement stands and the add answers null.
TEST(RectTransformLayoutHandlers, AChildsHandlerThatReplacesTheNewRectTransformAgainEndsTheAdd)
{
    GameObject& plainObject = MakeGameObject("plain");
    plainObject.GetTransform()->SetLocalPosition(Vector3f(1, 2, 0));
    GameObject& childObject = MakeRectObject("child", &plainObject);
    Rect(childObject).SetAnchorMin(Vector2f(0, 0));
    Rect(childObject).SetAnchorMax(Vector2f(1, 1));
    DimensionsTracer& tracer = *childObject.QueryComponent<DimensionsTracer>();
    tracer.peerID = plainObject.GetInstanceID();
    tracer.reaction = [](DimensionsTracer& self) {
        self.reaction = nullptr;
        EXPECT_NE(AddComponentOfType(*dynamic_instanceID_cast<GameObject>(self.peerID), Transform::GetTypeInfo()), nullptr);
    };
    TestTrace().clear();

    EXPECT_EQ(AddComponentOfType(plainObject, RectTransform::GetTypeInfo()), nullptr);
    EXPECT_EQ(TestTrace(), std::vector<std::string>{ "child dimensions" });
    Transform* transform = plainObject.GetTransform();
    ASSERT_NE(transform, nullptr);
    EXPECT_EQ(&transform->GetRuntimeType(), &Transform::GetTypeInfo());
    EXPECT_EQ(transform->GetGameObjectPtr(), &plainObject);
    EXPECT_EQ(Rect(childObject).GetParent(), transform);
    dynamic_array<Object*> rects(MemLabelId::TempAlloc);
    Object::FindObjectsOfType(RectTransform::GetTypeInfo(), rects, false);
    EXPECT_EQ(rects.size(), 1u) << "only the child's is left";
    DestroyObjectWithChecks(&plainObject, 0);
}

TEST(RectTransformClass, IsASealedTransformOfTheUINamespace)
{
    const TypeInfo& type = RectTransform::GetTypeInfo();
    EXPECT_STREQ(type.className, "RectTransform");
    EXPECT_STREQ(type.namespaceName, "UI");
    EXPECT_EQ(type.persistentTypeID, 224);
    EXPECT_TRUE(IsDerivedFrom(type, Transform::GetTypeInfo()));
}
