/*
 * Checks how the tag manager maps tags, layers and sorting layers between names and numbers, for
 * built-in entries, stored ones, duplicates and values out of range. The fixture makes a new
 * manager for each test, so names registered in one test never reach the next. Refusals are
 * observed through a LogCapture opened just before the calls it should see, and lookups afterwards
 * show which entry won.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/DelayedCallManager.h"
#include "objects/managers/TagManager.h"

namespace
{
    class TagManagerTest : public ::testing::Test
    {
    protected:
        TagManagerTest() : tags(*NewObject<TagManager>()) {}
        // The fixture holds only a reference to an object made by NewObject, so it has to destroy
        // the manager itself.
        ~TagManagerTest() override { Object::DestroyAndUnregister(&tags); }
        TagManager& tags;
    };
}

TEST_F(TagManagerTest, BuiltInTagsAndLayers)
{
    EXPECT_STREQ(tags.GetName(), "TagManager");
    EXPECT_EQ(tags.StringToTag("Player"), 6u);
    EXPECT_EQ(tags.StringToTag("GameController"), 7u);
    // An unknown name has a value of its own and does not fall back to 0, which is the tag
    // "Untagged".
    EXPECT_EQ(tags.StringToTag("Enemy"), TagManager::kUnknownTag);
    EXPECT_EQ(tags.TagToString(5), "MainCamera");
    // Built-in values have gaps: 4 has no name and gives an empty string.
    EXPECT_EQ(tags.TagToString(4), "");
    EXPECT_EQ(tags.LayerToString(4), "Water");
    EXPECT_EQ(tags.LayerToString(3), "");

    LogCapture log;
    // Layers are numbered 0 to 31, so 32 is the first index out of range.
    EXPECT_EQ(tags.LayerToString(32), "");
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "Layer index out of bounds");
}

// Until it is registered a manager's type index is unset (all ones), past the
// end of the type table: its name still comes from its own class.
TEST(GameManagerName, AManagerNotYetRegisteredIsNamedAfterItsClass)
{
    // Constructed directly instead of through NewObject, so both managers keep instance id 0,
    // which the loop asserts before asking for the name.
    TagManager tags(MemLabelId::BaseObject);
    DelayedCallManager calls(MemLabelId::BaseObject);
    const struct
    {
        const Object& manager;
        const char* name;
    } cases[] = { { tags, "TagManager" }, { calls, "DelayedCallManager" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.manager.GetInstanceID(), 0);
        EXPECT_STREQ(c.manager.GetName(), c.name);
    }
}

TEST_F(TagManagerTest, StoredTagsNumberFrom20000AndWriteBackInOrder)
{
    LogCapture log;
    tags.ReadUserTags({ "Enemy", "Player", "" });
    EXPECT_EQ(tags.StringToTag("Enemy"), 20000u);
    EXPECT_EQ(tags.StringToTag("Player"), 6u) << "a stored tag named like a built-in keeps the built-in value";
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "Default GameObject Tag: Player already registered");
    EXPECT_EQ(log.entries()[0].mode, 4);
    EXPECT_EQ(log.entries()[0].instanceID, tags.GetInstanceID());
    // A tag's number comes from its position in the list, so the refused "Player" and the empty
    // entry keep their places; dropping them would renumber the tags after them.
    EXPECT_EQ(tags.GetUserTagsToWrite(false), (std::vector<std::string>{ "Enemy", "Player", "" }));
    // Passing true drops the empty name only; the refused "Player" is still written.
    EXPECT_EQ(tags.GetUserTagsToWrite(true), (std::vector<std::string>{ "Enemy", "Player" }));
}

TEST_F(TagManagerTest, StoredTagsStopAtTheLastValueAGameObjectHolds)
{
    // Game objects keep a tag in 16 bits: user tags 20000 to 65535 fit, 45,536 of them.
    std::vector<std::string> names;
    // Six names more than fit. "Tag45535" gets 20000 + 45535 = 65535, the last value; "Tag45536"
    // would get 65536, which is 0 in 16 bits, and "Tag45541" would get 65541, which is 5.
    for (int i = 0; i < 45536 + 6; ++i)
        names.push_back("Tag" + std::to_string(i));
    LogCapture log;
    tags.ReadUserTags(names);
    EXPECT_EQ(tags.StringToTag("Tag45535"), 65535u);
    // As 16 bits these would read as "Untagged" and "MainCamera".
    for (const char* refused : { "Tag45536", "Tag45541" })
        EXPECT_EQ(tags.StringToTag(refused), TagManager::kUnknownTag) << refused;
    EXPECT_EQ(tags.TagToString(0), "Untagged");
    EXPECT_EQ(tags.TagToString(5), "MainCamera");
    // One message covers all six refused names.
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "Too many tags: 45542 stored, only the first 45536 can be used");
    // Masked, so the check holds whatever other mode bits are set.
    EXPECT_EQ(log.entries()[0].mode & kLogError, kLogError);
    EXPECT_EQ(log.entries()[0].instanceID, tags.GetInstanceID());
    // Every tag taken is written back, the last one too.
    const std::vector<std::string> written = tags.GetUserTagsToWrite(false);
    ASSERT_EQ(written.size(), 45536u);
    EXPECT_EQ(written.back(), "Tag45535");
}

TEST_F(TagManagerTest, DuplicateRegistrationsLogAndKeepTheFirst)
{
    // The cases run in order on one manager, and the lookups after the loop depend on all of them.
    // A null message marks a registration that must log nothing.
    const struct
    {
        void (*registerIt)(TagManager& tags);
        const char* message;
    } cases[] = {
        { [](TagManager& t) { t.RegisterTag(20000, "Player"); }, "Default GameObject Tag: Player already registered" },
        { [](TagManager& t) { t.RegisterTag(5, "Camera2"); }, "Default GameObject Tag for name: Camera2 already registered" },
        { [](TagManager& t) { t.RegisterLayer(12, "Water"); }, "Default GameObject BitMask: Water already registered" },
        { [](TagManager& t) { t.RegisterLayer(4, "Pond"); }, "Default GameObject BitMask for name: Pond already registered" },
        { [](TagManager& t) { t.RegisterLayer(13, ""); }, nullptr },
    };
    for (const auto& c : cases)
    {
        // A new capture for each case, so that the count of one entry holds per case.
        LogCapture log;
        c.registerIt(tags);
        if (c.message == nullptr)
        {
            EXPECT_TRUE(log.entries().empty());
            continue;
        }
        ASSERT_EQ(log.entries().size(), 1u) << c.message;
        EXPECT_EQ(log.entries()[0].message, c.message);
        EXPECT_EQ(log.entries()[0].mode, 4);
        EXPECT_EQ(log.entries()[0].instanceID, tags.GetInstanceID());
    }
    EXPECT_EQ(tags.StringToTag("Player"), 6u);
    EXPECT_EQ(tags.TagToString(5), "MainCamera");
    EXPECT_EQ(tags.LayerToString(4), "Water");
    EXPECT_EQ(tags.LayerToString(12), "Water") << "an empty slot takes the name even when the name is taken";
}

TEST_F(TagManagerTest, StoredLayersFillOnlyUserSlots)
{
    std::vector<std::string> layers(10);
    layers[3] = "Three";
    // Slot 4 has the built-in name "Water", which stored data must not replace. Slot 3 has no
    // built-in name, so it can be filled although it lies below slot 4.
    layers[4] = "Not Water";
    layers[9] = "Nine";
    tags.ReadUserLayers(layers);
    EXPECT_EQ(tags.LayerToString(3), "Three");
    EXPECT_EQ(tags.LayerToString(4), "Water");
    EXPECT_EQ(tags.LayerToString(9), "Nine");
    // This list ends before slot 3, and a slot the list does not reach keeps its earlier name.
    tags.ReadUserLayers({ "only", "two" });
    EXPECT_EQ(tags.LayerToString(3), "Three");
}

TEST_F(TagManagerTest, SortingLayerValuesAreRelativeToTheDefaultLayer)
{
    // A layer's value is its position minus that of the default layer: "Back" is 0 - 1 = -1 and
    // "Front" is 2 - 1 = 1.
    tags.SetSortingLayers({ { "Back", 17 }, { "Default", 0 }, { "Front", 42 } });
    EXPECT_EQ(tags.GetSortingLayerValueFromID(17), -1);
    EXPECT_EQ(tags.GetSortingLayerNameFromValue(1), "Front");
    EXPECT_EQ(tags.GetSortingLayerValueFromID(42), 1);
    // An unknown id gives 0, the same value as the default layer; only IsSortingLayerUniqueIDValid
    // tells the two apart.
    EXPECT_EQ(tags.GetSortingLayerValueFromID(99), 0);
    EXPECT_EQ(tags.GetSortingLayerNameFromValue(5), "<unknown layer>");
    EXPECT_EQ(tags.GetSortingLayerUniqueIDFromValue(-1), 17u);
    EXPECT_EQ(tags.GetSortingLayerUniqueIDFromName("Front"), 42u);
    EXPECT_EQ(tags.GetSortingLayerNameFromUniqueID(99), "<unknown layer>");
    EXPECT_TRUE(tags.IsSortingLayerUniqueIDValid(0));
    EXPECT_FALSE(tags.IsSortingLayerUniqueIDValid(99));

    // The new list replaces the old one: ids 17 and 42 are gone.
    tags.SetSortingLayers({ { "A", 5 }, { "B", 6 } });
    EXPECT_EQ(tags.GetSortingLayerUniqueIDs(), (std::vector<uint32_t>{ 0, 5, 6 })) << "a missing default layer goes in front";
    EXPECT_EQ(tags.GetSortingLayerNameFromValue(0), "Default");

    // The list is never left empty: a reset still leaves the default layer, id 0.
    tags.Reset();
    EXPECT_EQ(tags.GetSortingLayerUniqueIDs(), std::vector<uint32_t>{ 0 });
}
