/*
 * Checks the component and object searches that scripts call: by script class, base class,
 * interface, native type and name, down and up the hierarchy, into new arrays and into lists the
 * caller supplies. The tests label their scripts and compare labels in order, so a wrong, missing
 * or misplaced component shows up by name. Query wraps the general entry point and expects no
 * exception; tests that need an exception or a special type fill the arguments by hand. Some tests
 * clear entries of the shared class tables for a moment and restore them before checking results.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/types/TypeRegistry.h"
#include "scripting/calls/ScriptingNativeTypes.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/ComponentQueries.h"
#include "scripting/scripts/tests/ScriptComponentTest.h"
#include "sdk/runtime/Exception.h"
#include "sdk/runtime/Gc.h"
#include "sdk/runtime/corlib/List.h"
#include "sdk/runtime/fixture/FullHeap.h"

namespace QueryTests
{
constinit rt::Image gImage{"QueryTests", "QueryTests.dll"};

// A script's own System.Type (as a type delegator is): it names no runtime class.
class ScriptType final : public System::Type {
  RT_CLASS(ScriptType, System::Type)
};
}

RT_REFLECT(QueryTests::ScriptType) {
  b.Describe("QueryTests", "ScriptType", QueryTests::gImage, rt::kTypePublic | rt::kTypeSealed);
}

namespace
{
using namespace LifeTests;
using ObjectList = System::Collections::Generic::List<System::Object*>;

class ComponentQueriesTest : public ScriptComponentTest
{
protected:
    static ScriptingObjectPtr TypeOf(rt::Class* klass) { return ScriptingClassToSystemType(klass); }

    // The label of a traced script's instance.
    static std::string LabelOf(ScriptingObjectPtr instance)
    {
        // Null becomes "(none)", so a search that finds nothing gives a readable mismatch instead
        // of a crash. The cast holds only for instances of Traced and classes derived from it.
        return instance != nullptr ? reinterpret_cast<Traced*>(instance)->label->ToUtf8() : "(none)";
    }

    static std::vector<std::string> Labels(ScriptingArrayPtr array)
    {
        std::vector<std::string> labels;
        for (uint32_t i = 0; i < ScriptingArrayLength(array); ++i)
            labels.push_back(LabelOf(*static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr(array, sizeof(void*), i))));
        return labels;
    }

    // Direction 0 searches downwards and 1 upwards. When a list is passed, the components go into
    // it and the result is null; otherwise the result is one instance or an array, depending on
    // `single`.
    ScriptingObjectPtr Query(GameObject& gameObject, rt::Class* klass, bool recursive, bool single, bool includeInactive,
                             int32_t direction, ScriptingObjectPtr list = nullptr)
    {
        ScriptingGetComponentsArgs args;
        args.gameObject = &gameObject;
        args.type = TypeOf(klass);
        args.resultList = list;
        args.recursive = recursive;
        args.single = single;
        args.includeInactive = includeInactive;
        args.direction = direction;
        // The result array is typed by the searched class. SearchIntoListWithoutTheComponentClass
        // passes false instead, which makes the component class the element class.
        args.elementTypeFromSearch = true;
        ScriptingExceptionPtr exception;
        ScriptingObjectPtr result = ScriptingGetComponentsOfType(args, exception);
        EXPECT_TRUE(exception.IsEmpty());
        return result;
    }

    // Searches the game object's Lifecycle scripts into the list while the runtime has no component class.
    static void SearchIntoListWithoutTheComponentClass(GameObject& gameObject, ObjectList* list)
    {
        ScriptingGetComponentsArgs args;
        args.gameObject = &gameObject;
        args.type = TypeOf(Lifecycle::StaticClass());
        args.resultList = reinterpret_cast<ScriptingObjectPtr>(list);
        args.elementTypeFromSearch = false;
        CoreScriptingClasses& core = *GetCoreScriptingClasses();
        ScriptingClassPtr const kept = core.component;
        // The class table is shared by the whole process, so nothing between here and the restore
        // may return early; that is why the exception is not asserted on in this helper.
        core.component = nullptr;
        ScriptingExceptionPtr exception;
        ScriptingGetComponentsOfType(args, exception);
        core.component = kept;
    }
};

TEST_F(ComponentQueriesTest, FindsByScriptClassBaseClassAndNativeType)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, NoUpdates::StaticClass(), "quiet");
    AddScript(gameObject, Lifecycle::StaticClass(), "life");
    AddScript(gameObject, EarlyLifecycle::StaticClass(), "early");

    // A single search answers the first match in component order: "quiet" is no Lifecycle and is
    // passed over, and "early" matches as well but comes later.
    EXPECT_EQ(LabelOf(Query(gameObject, Lifecycle::StaticClass(), false, true, true, 0)), "life");
    // The base class of all three scripts, so the very first component wins.
    EXPECT_EQ(LabelOf(Query(gameObject, Traced::StaticClass(), false, true, true, 0)), "quiet");
    const auto all = reinterpret_cast<ScriptingArrayPtr>(Query(gameObject, Lifecycle::StaticClass(), false, false, true, 0));
    EXPECT_EQ(Labels(all), (std::vector<std::string>{"life", "early"}));
    const auto behaviours =
        reinterpret_cast<ScriptingArrayPtr>(Query(gameObject, GetCoreScriptingClasses()->behaviour, false, false, true, 0));
    EXPECT_EQ(Labels(behaviours), (std::vector<std::string>{"quiet", "life", "early"})) << "native type: every Behaviour";

    ScriptingExceptionPtr exception;
    ScriptingGetComponentsArgs noType;
    // The type stays unset, which is the one input here that has to raise an exception; an
    // unmatched type just finds nothing.
    noType.gameObject = &gameObject;
    EXPECT_EQ(ScriptingGetComponentsOfType(noType, exception), nullptr);
    EXPECT_FALSE(exception.IsEmpty()) << "a null type sets an ArgumentException";

    ScriptingExceptionPtr fastPathException;
    EXPECT_EQ(LabelOf(ScriptingGetComponentFastPath(gameObject, TypeOf(EarlyLifecycle::StaticClass()), fastPathException)), "early");
    // The name is given with its namespace, and the answer is the script of exactly that class,
    // not the derived one.
    EXPECT_EQ(LabelOf(ScriptingGetComponentByName(gameObject, "LifeTests.Lifecycle")), "life");
    EXPECT_EQ(ScriptingGetComponentByName(gameObject, "Nothing"), nullptr);
    EXPECT_EQ(ScriptingGetComponentByName(gameObject, nullptr), nullptr) << "no name names no component";
}

// The class table pairs ScriptableObject with the native script component type, but
// no component is a ScriptableObject: a script component is a MonoBehaviour.
TEST_F(ComponentQueriesTest, TheScriptableObjectClassFindsNoScriptComponent)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, Lifecycle::StaticClass(), "life");
    const ScriptingClassPtr scriptableObject = GetCoreScriptingClasses()->scriptableObject;
    ASSERT_NE(scriptableObject, nullptr);
    // The pairing has to exist for this test to mean anything: a search that trusted the native
    // type alone would then accept the script component.
    ASSERT_EQ(GetNativeTypeOfClass(scriptableObject), &MonoBehaviour::GetTypeInfo());

    EXPECT_EQ(LabelOf(Query(gameObject, scriptableObject, false, true, true, 0)), "(none)");
    const auto all = reinterpret_cast<ScriptingArrayPtr>(Query(gameObject, scriptableObject, false, false, true, 0));
    EXPECT_EQ(Labels(all), std::vector<std::string>{}) << "an array of ScriptableObject holding a MonoBehaviour";
    ScriptingExceptionPtr exception;
    EXPECT_EQ(LabelOf(ScriptingGetComponentFastPath(gameObject, TypeOf(scriptableObject), exception)), "(none)");
}

TEST_F(ComponentQueriesTest, InterfaceFindsScriptsWhoseClassImplementsIt)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, Lifecycle::StaticClass(), "life");
    AddScript(gameObject, Countdown::StaticClass(), "countdown");
    // Only Countdown implements the interface, so the result also shows that the Lifecycle script
    // on the same object is passed over.
    const auto found = reinterpret_cast<ScriptingArrayPtr>(
        Query(gameObject, GetMonoManagerCommonClasses().iEnumerator, false, false, true, 0));
    EXPECT_EQ(Labels(found), std::vector<std::string>{"countdown"});
}

TEST_F(ComponentQueriesTest, ChildrenAndParentsRespectActivity)
{
    GameObject& root = MakeGameObject("Root");
    AddScript(root, NoUpdates::StaticClass(), "root");
    GameObject& inactive = MakeGameObject("Inactive", &root);
    AddScript(inactive, NoUpdates::StaticClass(), "inactive");
    GameObject& leaf = MakeGameObject("Leaf", &inactive);
    AddScript(leaf, NoUpdates::StaticClass(), "leaf");
    // Leaf's own flag goes on while its parent stays inactive. That separates an object's own flag
    // from its activity in the hierarchy, which the expectations below rely on.
    leaf.Activate();
    root.Activate();

    auto children = [&](GameObject& from, bool includeInactive) {
        return Labels(reinterpret_cast<ScriptingArrayPtr>(Query(from, NoUpdates::StaticClass(), true, false, includeInactive, 0)));
    };
    // Leaf is missing although its own flag is on: the search does not descend past an inactive
    // child.
    EXPECT_EQ(children(root, false), std::vector<std::string>{"root"});
    EXPECT_EQ(children(root, true), (std::vector<std::string>{"root", "inactive", "leaf"}));
    EXPECT_EQ(children(inactive, false), (std::vector<std::string>{"inactive", "leaf"}))
        << "the start is searched regardless; children by their own active flag";

    auto parents = [&](GameObject& from, bool includeInactive) {
        return Labels(reinterpret_cast<ScriptingArrayPtr>(Query(from, NoUpdates::StaticClass(), true, false, includeInactive, 1)));
    };
    // These four calls end with Leaf's own flag on and Inactive's off, so Leaf is switched on but
    // not active in the hierarchy.
    inactive.Activate();
    leaf.Deactivate(0);
    inactive.Deactivate(0);
    leaf.Activate();
    // Unlike the downward search, the upward one does not exempt its start: Leaf is left out
    // because its parent is inactive.
    EXPECT_EQ(parents(leaf, false), std::vector<std::string>{"root"}) << "inactive objects skipped, their parents still tested";
    EXPECT_EQ(parents(leaf, true), (std::vector<std::string>{"leaf", "inactive", "root"}));
}

// A game object read from a damaged file can list, until it wakes, components
// destroyed meanwhile or held by another game object (a script's Awake may
// search it first): a search answers only with what waking would keep.
TEST_F(ComponentQueriesTest, AGameObjectNotYetAwokenIsSearchedOnlyForWhatItKeeps)
{
    // Inactive objects are included, so an empty answer cannot be put down to the loaded object
    // being inactive.
    const auto all = [this](GameObject& loaded, bool recursive, int32_t direction) {
        return Labels(reinterpret_cast<ScriptingArrayPtr>(Query(loaded, Lifecycle::StaticClass(), recursive, false, true, direction)));
    };
    const struct
    {
        const char* name;
        std::function<std::vector<std::string>(GameObject&)> search;
    } cases[] = {
        { "its components", [&](GameObject& loaded) { return all(loaded, false, 0); } },
        { "it and below", [&](GameObject& loaded) { return all(loaded, true, 0); } },
        { "it and above", [&](GameObject& loaded) { return all(loaded, true, 1); } },
        { "one of its components",
          [this](GameObject& loaded) {
              // A single search is wrapped into a one-element list, so that all cases share one
              // result type; finding nothing then reads "(none)".
              return std::vector<std::string>{ LabelOf(Query(loaded, Lifecycle::StaticClass(), false, true, true, 0)) };
          } },
        { "one by script class name",
          [](GameObject& loaded) { return std::vector<std::string>{ LabelOf(ScriptingGetComponentByName(loaded, "LifeTests.Lifecycle")) }; } },
    };
    for (const bool holderDestroyed : { true, false })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (holderDestroyed ? ", its holder destroyed" : ", its holder alive"));
            GameObject& holder = MakeGameObject("Holder");
            AddScript(holder, Lifecycle::StaticClass(), "held");
            GameObject& loaded = ReadNotYetAwoken(holder);
            // Proves that the foreign component is still listed. Without it, an empty search
            // result would say nothing.
            ASSERT_EQ(loaded.GetComponentCount(), 2);
            // Destroyed after the reading and before the search, so that the loaded object's list
            // refers to a component that no longer exists.
            if (holderDestroyed)
                Destroy(holder);
            const std::vector<std::string> found = c.search(loaded);
            // Array searches show nothing as an empty list, single ones as "(none)". The message
            // is only evaluated on failure, and then the list has at least one element.
            EXPECT_TRUE(found.empty() || found == std::vector<std::string>{ "(none)" }) << "found " << found.front();
            DestroyObjectWithChecks(&loaded, 0);
            if (!holderDestroyed)
            {
                // Destroying the loaded object must not take the script away from the game object
                // that really holds it: Transform and script are both still there.
                EXPECT_EQ(holder.GetComponentCount(), 2);
                Destroy(holder);
            }
        }
    }
}

// A loaded hierarchy can be deeper than the call stack has room for levels:
// a search down from its root still reaches the bottom, in the same order.
TEST_F(ComponentQueriesTest, ChildrenSearchReachesTheBottomOfAVeryDeepChain)
{
    constexpr int kDepth = 80000;
    GameObject& root = MakeGameObject("Root");
    AddScript(root, NoUpdates::StaticClass(), "root");
    GameObject& bottom = MakeChain(root, kDepth);
    AddScript(bottom, NoUpdates::StaticClass(), "bottom");
    // Added after the chain, so in depth-first order its script must come after the one at the
    // chain's bottom, 80,000 levels down.
    GameObject& sibling = MakeGameObject("Sibling", &root);
    AddScript(sibling, NoUpdates::StaticClass(), "sibling");
    // The top of the chain is the first child because the chain was attached before the sibling.
    GameObject& head = *root.GetTransform()->GetChildren().front()->GetGameObjectPtr();

    EXPECT_EQ(Labels(reinterpret_cast<ScriptingArrayPtr>(Query(root, NoUpdates::StaticClass(), true, false, true, 0))),
              (std::vector<std::string>{"root", "bottom", "sibling"}));
    // The search for a single component is checked separately. It starts at an object without a
    // script, so it has to go all the way down for its answer.
    EXPECT_EQ(LabelOf(Query(head, NoUpdates::StaticClass(), true, true, true, 0)), "bottom");
    DestroyObjectWithChecks(&head, 0);
}

TEST_F(ComponentQueriesTest, FillsACallersListReusingALargerItemArray)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, Lifecycle::StaticClass(), "only");
    auto* list = rt::New<ObjectList>();
    // Four elements give an item array with room for more than the one component found, so no new
    // array is needed.
    for (int i = 0; i < 4; ++i)
        list->Add(rt::New<System::Object>());
    auto* items = list->_items.get();
    // A list's enumerators compare this number to notice changes; the refill has to count as
    // exactly one change.
    const int32_t version = list->_version;

    EXPECT_EQ(Query(gameObject, Lifecycle::StaticClass(), false, false, true, 0, reinterpret_cast<ScriptingObjectPtr>(list)), nullptr);
    EXPECT_EQ(list->_size, 1);
    EXPECT_EQ(list->_items.get(), items) << "no new array";
    EXPECT_EQ(LabelOf(reinterpret_cast<ScriptingObjectPtr>(list->get_Item(0))), "only");
    // Read straight from the array, since get_Item refuses indexes from the count upwards. A
    // reference left in such a slot would keep its object alive for the collector.
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(static_cast<System::Object**>(items->Data())[i], nullptr) << "surplus slot " << i << " cleared";
    EXPECT_EQ(list->_version, version + 1);
}

// Without an item array for the found components (no element class) the caller's list is left empty, never null.
TEST_F(ComponentQueriesTest, AListThatCannotGrowIsLeftEmpty)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, Lifecycle::StaticClass(), "first");
    AddScript(gameObject, Lifecycle::StaticClass(), "second");
    // Room for one item against two found components: the refill needs a larger array, which
    // cannot be made without the element class.
    auto* list = rt::New<ObjectList>(1);
    list->Add(rt::New<System::Object>());
    auto* items = list->_items.get();
    const int32_t version = list->_version;

    SearchIntoListWithoutTheComponentClass(gameObject, list);
    EXPECT_EQ(list->_items.get(), items);
    // Empty rather than cut short: the one component that would have fitted is not stored either.
    EXPECT_EQ(list->_size, 0);
    EXPECT_EQ(static_cast<System::Object**>(items->Data())[0], nullptr) << "the old element is let go";
    EXPECT_EQ(list->_version, version + 1);
}

// The element class only types a new item array: a list long enough is refilled without it.
TEST_F(ComponentQueriesTest, AListThatNeedNotGrowIsFilledWithoutTheElementClass)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, Lifecycle::StaticClass(), "first");
    AddScript(gameObject, Lifecycle::StaticClass(), "second");
    // Room for four items against two found, so the existing array serves. The third old element
    // shows whether the rest is cleared.
    auto* list = rt::New<ObjectList>(4);
    for (int i = 0; i < 3; ++i)
        list->Add(rt::New<System::Object>());
    auto* items = list->_items.get();

    SearchIntoListWithoutTheComponentClass(gameObject, list);
    EXPECT_EQ(list->_items.get(), items);
    ASSERT_EQ(list->_size, 2);
    EXPECT_EQ(LabelOf(reinterpret_cast<ScriptingObjectPtr>(list->_items[0])), "first");
    EXPECT_EQ(LabelOf(reinterpret_cast<ScriptingObjectPtr>(list->_items[1])), "second");
    EXPECT_EQ(list->_items[2], nullptr) << "the old element past the count is let go";
}

// A script can set a list's count by reflection past its item array, or drop
// the array: refilling it clears only the slots the array has. Past the array
// lie other objects of the managed heap, such as item arrays made next to it.
TEST_F(ComponentQueriesTest, AListCountingPastItsItemArrayIsRefilledWithinIt)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, Lifecycle::StaticClass(), "only");
    // The second case searches for a class the host does not carry. With the array dropped and
    // nothing found no new array is called for, so only the clearing of old slots is put to the
    // test.
    const struct
    {
        const char* name;
        bool dropItems;
        rt::Class* searched;
        int32_t found;
    } cases[] = {{"count past the array", false, Lifecycle::StaticClass(), 1}, {"no array", true, NoUpdates::StaticClass(), 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // On the stack, which the collector scans.
        ObjectList* neighbours[32];
        const auto addNeighbours = [&](int first) {
            for (int i = first; i < first + 16; ++i)
            {
                neighbours[i] = rt::New<ObjectList>(2);
                neighbours[i]->Add(rt::New<System::Object>());
            }
        };
        // Sixteen lists are made before the tested one and sixteen after it, so that their item
        // arrays are likely to lie on both sides of its own.
        addNeighbours(0);
        auto* list = rt::New<ObjectList>(2);
        list->Add(rt::New<System::Object>());
        list->Add(rt::New<System::Object>());
        addNeighbours(16);
        // The array was made for two items, so clearing up to this count would write 62 slots past
        // its end.
        list->_size = 64;
        if (c.dropItems)
            list->_items = nullptr;

        EXPECT_EQ(Query(gameObject, c.searched, false, false, true, 0, reinterpret_cast<ScriptingObjectPtr>(list)), nullptr);
        EXPECT_EQ(list->_size, c.found);
        // A stray write of null would show here as a missing item array, a changed length or a
        // lost element.
        for (ObjectList* neighbour : neighbours)
        {
            ASSERT_NE(neighbour->_items.get(), nullptr);
            ASSERT_EQ(neighbour->_items.Length(), 2);
            EXPECT_NE(neighbour->_items[0], nullptr);
        }
        // Without an item array there are no slots to look at; the count checked above is the
        // whole result.
        if (c.dropItems)
            continue;
        EXPECT_EQ(LabelOf(reinterpret_cast<ScriptingObjectPtr>(list->_items[0])), "only");
        EXPECT_EQ(list->_items[1], nullptr) << "the old element past the count is let go";
    }
}

// The list argument is untyped: any other object a script passes is left as it was.
TEST_F(ComponentQueriesTest, AResultObjectThatIsNotAListIsLeftAlone)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, Lifecycle::StaticClass(), "only");
    ScriptingStringPtr text = ScriptingStringNew("not a list");
    EXPECT_EQ(Query(gameObject, Lifecycle::StaticClass(), false, false, false, 0, reinterpret_cast<ScriptingObjectPtr>(text)), nullptr);
    // Comparing the whole text shows that neither its length nor its characters were overwritten
    // as if they were a list's fields.
    const ScriptingStringUtf8 kept(text);
    EXPECT_EQ(std::string(kept.data(), kept.size()), "not a list");
}

// The list argument is untyped: a list whose items are not references (a
// script's List<int>, List<byte>) would get component pointers written over
// its numbers, past the end of its item array. It is left as it was.
TEST_F(ComponentQueriesTest, AListOfValuesIsLeftAlone)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, Lifecycle::StaticClass(), "first");
    AddScript(gameObject, Lifecycle::StaticClass(), "second");
    using ByteList = System::Collections::Generic::List<uint8_t>;
    using IntList = System::Collections::Generic::List<int32_t>;
    // Room for four bytes, while two component pointers take 16 on a 64-bit platform. The int list
    // below has room for 8.
    auto* bytes = rt::New<ByteList>(4);
    bytes->Add(7);
    auto* ints = rt::New<IntList>(2);
    ints->Add(9);
    for (ScriptingObjectPtr list : {reinterpret_cast<ScriptingObjectPtr>(bytes), reinterpret_cast<ScriptingObjectPtr>(ints)})
        EXPECT_EQ(Query(gameObject, Lifecycle::StaticClass(), false, false, true, 0, list), nullptr);
    // Count and first value are both checked, since a refill would change the count and could
    // overwrite the numbers.
    EXPECT_EQ(bytes->_size, 1);
    EXPECT_EQ(bytes->_items[0], 7);
    EXPECT_EQ(ints->_size, 1);
    EXPECT_EQ(ints->_items[0], 9);
}

// A list of references of another class (a script's List<string>, or a list of
// one script class filled from a search for its base) would hand its reader
// objects of the wrong class. It is left as it was.
TEST_F(ComponentQueriesTest, AListOfAnotherClassIsLeftAlone)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, NoUpdates::StaticClass(), "quiet");
    AddScript(gameObject, Lifecycle::StaticClass(), "life");
    using StringList = System::Collections::Generic::List<System::String*>;
    using LifecycleList = System::Collections::Generic::List<Lifecycle*>;
    auto* strings = rt::New<StringList>(4);
    strings->Add(System::String::FromUtf8("kept"));
    auto* lifecycles = rt::New<LifecycleList>(4);
    // The first pair has unrelated classes. In the second, the search for the base class also
    // finds "quiet", which is no Lifecycle and must not land in a list of Lifecycle.
    const struct
    {
        ScriptingObjectPtr list;
        rt::Class* searched;
    } cases[] = {{reinterpret_cast<ScriptingObjectPtr>(strings), Lifecycle::StaticClass()},
                 {reinterpret_cast<ScriptingObjectPtr>(lifecycles), Traced::StaticClass()}};
    for (const auto& c : cases)
        EXPECT_EQ(Query(gameObject, c.searched, false, false, true, 0, c.list), nullptr);
    ASSERT_EQ(strings->_size, 1);
    EXPECT_EQ(strings->_items[0]->ToUtf8(), "kept");
    // Not even the matching "life" is added: the list is judged by its element class as a whole,
    // not component by component.
    EXPECT_EQ(lifecycles->_size, 0);

    // The counterpart: the same list is filled once the searched class equals its element class,
    // so the refusal above was due to the class alone.
    EXPECT_EQ(Query(gameObject, Lifecycle::StaticClass(), false, false, true, 0, reinterpret_cast<ScriptingObjectPtr>(lifecycles)), nullptr);
    ASSERT_EQ(lifecycles->_size, 1) << "a list of the searched class itself is filled";
    EXPECT_EQ(LabelOf(reinterpret_cast<ScriptingObjectPtr>(lifecycles->_items[0])), "life");
}

TEST_F(ComponentQueriesTest, ATypeThatNamesNoClassFindsNothing)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, Lifecycle::StaticClass(), "only");
    gameObject.Activate();
    auto* type = reinterpret_cast<ScriptingObjectPtr>(rt::New<QueryTests::ScriptType>());
    // The type object itself is not null, which sets this case apart from the null type that
    // raises an exception.
    ASSERT_EQ(ScriptingClassFromSystemType(type), nullptr);
    auto* list = rt::New<ObjectList>(2);
    // Gives the list something to lose, so that the final count of 0 shows it was emptied.
    list->Add(rt::New<System::Object>());
    for (const bool single : {true, false})
    {
        SCOPED_TRACE(single);
        // Filled by hand because Query derives the type object from a runtime class, and this type
        // has none.
        ScriptingGetComponentsArgs args;
        args.gameObject = &gameObject;
        args.type = type;
        args.single = single;
        args.recursive = true;
        args.includeInactive = true;
        args.elementTypeFromSearch = true;
        ScriptingExceptionPtr exception;
        EXPECT_EQ(ScriptingGetComponentsOfType(args, exception), nullptr);
        // The same search runs again with the list, so both values of `single` are tried with and
        // without one.
        args.resultList = reinterpret_cast<ScriptingObjectPtr>(list);
        EXPECT_EQ(ScriptingGetComponentsOfType(args, exception), nullptr);
        EXPECT_TRUE(exception.IsEmpty());
    }
    // A list of fitting elements is emptied when nothing is found, whereas lists of another
    // element class are left untouched.
    EXPECT_EQ(list->_size, 0);
    ScriptingExceptionPtr exception;
    EXPECT_EQ(ScriptingGetComponentFastPath(gameObject, type, exception), nullptr);
    EXPECT_TRUE(exception.IsEmpty());
}

// The array builders give null and write nothing when the runtime makes no array.
TEST_F(ComponentQueriesTest, ArrayBuildersGiveNullWithoutTheElementClass)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, Lifecycle::StaticClass(), "only");
    gameObject.Activate();
    Object* objects[] = {&gameObject};
    dynamic_array<const char*> strings(MemLabelId::TempAlloc);
    strings.push_back("alpha");
    // A reference into the shared table, so assigning null through it takes the string class away
    // from the whole runtime until it is put back.
    ScriptingClassPtr& stringClass = GetMonoManagerCommonClasses().string;
    ScriptingClassPtr const keptString = stringClass;
    stringClass = nullptr;
    // Both builders run while this table is being initialized, that is, while the string class is
    // missing. The object builder gets its missing element class as an argument instead.
    const struct
    {
        const char* name;
        ScriptingArrayPtr array;
    } cases[] = {
        {"objects", ScriptingObjectArrayFromList(objects, 1, nullptr)},
        {"strings", ScriptingStringArrayFromCStrings(strings)},
    };
    // Restored before the checks, so that a failing one cannot leave the runtime without its
    // string class.
    stringClass = keptString;
    for (const auto& c : cases)
        EXPECT_EQ(c.array, nullptr) << c.name;
}

TEST_F(ComponentQueriesTest, FindObjectsOfTypeFiltersByMode)
{
    GameObject& active = MakeGameObject("Active");
    AddScript(active, Lifecycle::StaticClass(), "active");
    active.Activate();
    GameObject& inactive = MakeGameObject("Inactive");
    AddScript(inactive, Lifecycle::StaticClass(), "inactive");
    MonoBehaviour& asset = MakeScriptHost(Asset::StaticClass());
    MonoBehaviour& stored = MakeScriptHost(Asset::StaticClass());
    // Marks the second asset as persistent, the only difference between the two; the two modes
    // below must tell them apart by it.
    Object::SetIsPersistent(stored, true);

    auto count = [](rt::Class* klass, int32_t mode, bool includeInactive) {
        return ScriptingArrayLength(FindAllObjectsOfType(ScriptingClassToSystemType(klass), mode, includeInactive));
    };
    // The inactive object's script counts only on request: 1 without the flag, 2 with it.
    EXPECT_EQ(count(Lifecycle::StaticClass(), kFindObjectsInScene, false), 1u);
    EXPECT_EQ(count(Lifecycle::StaticClass(), kFindObjectsInScene, true), 2u);
    EXPECT_EQ(count(Asset::StaticClass(), kFindObjectsInScene, false), 1u) << "scriptable objects need no game object; persistent ones are left out";
    // This mode also takes in persistent objects, so both assets are counted.
    EXPECT_EQ(count(Asset::StaticClass(), kFindObjectsAll, false), 2u);
    (void)asset;

    // A null type is logged and answered with null, without the exception that the component
    // search raises for it.
    EXPECT_EQ(FindAllObjectsOfType(nullptr, kFindObjectsInScene, false), nullptr);
    EXPECT_EQ(CountLogs("FindAllObjectsOfType: Invalid Type"), 1);
    // A class outside the engine's object hierarchy gives null too, not an empty array, and the
    // log names the class.
    EXPECT_EQ(FindAllObjectsOfType(ScriptingClassToSystemType(Sequence::StaticClass()), kFindObjectsInScene, false), nullptr);
    EXPECT_EQ(CountLogs("FindAllObjectsOfType: The type has to be derived from ZerozaEngine.Object. Type is Sequence."), 1);
}

// A full heap makes no result array: the finder answers null instead of filling a missing array.
// Collections stay off in the child and the heap is held at its present size.
TEST_F(ComponentQueriesTest, FindObjectsOfTypeOnAFullHeapGivesNull)
{
    // In this style the child process starts the test program anew and runs up to this test,
    // rather than going on from a bare fork, which matters in a process with several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The heap is filled only in the child, so other tests keep theirs. The type object is made
    // beforehand, since allocations may fail afterwards. Exit code 0 stands for the null answer;
    // an array gives 1, and a crash fails the test as well.
    EXPECT_EXIT(
        {
            GameObject& gameObject = MakeGameObject("Host");
            AddScript(gameObject, Lifecycle::StaticClass(), "only");
            gameObject.Activate();
            ScriptingObjectPtr type = ScriptingClassToSystemType(Lifecycle::StaticClass());
            rt::SetCollectorMode(0);
            rt::FillHeapAtItsPresentSize(true);
            std::exit(FindAllObjectsOfType(type, kFindObjectsInScene, false) == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ComponentQueriesTest, ScriptClassesMapToTheScriptComponentType)
{
    // Script classes derived from MonoBehaviour or ScriptableObject share this one native type,
    // while engine classes map to their own.
    const TypeInfo& monoBehaviour = MonoBehaviour::GetTypeInfo();
    EXPECT_EQ(GetNativeTypeForManagedClass(Lifecycle::StaticClass()), &monoBehaviour);
    EXPECT_EQ(GetNativeTypeForManagedClass(Asset::StaticClass()), &monoBehaviour);
    EXPECT_EQ(GetNativeTypeForManagedClass(GetCoreScriptingClasses()->behaviour), FindTypeByName("Behaviour"));
    // A class that is no engine object has no native type, and the answer is null instead of a
    // fallback.
    EXPECT_EQ(GetNativeTypeForManagedClass(Sequence::StaticClass()), nullptr);
}
}  // namespace
