/*
 * Checks that a tag manager survives being written and read back, and that data stored in other
 * layouts can still be read. Plain round trips go from one manager to another in the same layout.
 * For other layouts, small structs imitate the stored form: StoreLayout turns one into bytes and a
 * matching type tree, and SafeReadObject uses that tree to find the fields the manager asks for.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/TagManager.h"
#include "objects/types/tests/ObjectTransferHelpers.h"

namespace
{
    class TagManagerTransferTest : public ::testing::Test
    {
    protected:
        // Two managers, so that a value found after a read came from the data and not from an
        // earlier call on the same object.
        TagManagerTransferTest() : source(*NewObject<TagManager>()), target(*NewObject<TagManager>()) {}
        ~TagManagerTransferTest() override
        {
            Object::DestroyAndUnregister(&source);
            Object::DestroyAndUnregister(&target);
        }
        TagManager& source;
        TagManager& target;
    };

    // GetTypeString gives the type name that goes into the data, so this struct can stand for the
    // stored type under a name of its own.
    struct StoredSortingLayer
    {
        core::string name;
        uint32_t uniqueID = 0;
        static const char* GetTypeString() { return "SortingLayerEntry"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            TRANSFER(name);
            TRANSFER(uniqueID);
        }
    };

    // Sorting layers stored without their unique ids.
    struct NameOnlySortingLayer
    {
        core::string name;
        static const char* GetTypeString() { return "SortingLayerEntry"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            TRANSFER(name);
        }
    };

    // Differs from TagManagerV1 in two ways: the layers are one array, and the entries of
    // m_SortingLayers hold no uniqueID.
    struct TagManagerWithNameOnlySortingLayers
    {
        std::vector<core::string> tags;
        std::vector<core::string> layers;
        std::vector<NameOnlySortingLayer> m_SortingLayers;
        static const char* GetTypeString() { return "TagManager"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            // The same version that the current class writes, so the data is not taken for the
            // first layout.
            transfer.SetVersion(2);
            TRANSFER(tags);
            TRANSFER(layers);
            TRANSFER(m_SortingLayers);
        }
    };

    // The first stored layout: every layer name is a field of its own.
    struct TagManagerV1
    {
        std::vector<core::string> tags;
        core::string layers[32];
        std::vector<StoredSortingLayer> m_SortingLayers;
        static const char* GetTypeString() { return "TagManager"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            TRANSFER(tags);
            char name[32];
            for (int i = 0; i < 32; ++i)
            {
                // The number in the field name is the layer's index and does not start again at
                // the user layers: index 7 gives "Builtin Layer 7" and index 8 gives "User Layer
                // 8".
                std::snprintf(name, sizeof(name), i < 8 ? "Builtin Layer %d" : "User Layer %d", i);
                transfer.Transfer(layers[i], name);
            }
            TRANSFER(m_SortingLayers);
        }
    };
}

TEST_F(TagManagerTransferTest, RoundTripsUserTagsLayersAndSortingLayers)
{
    // The empty entry uses up 20001, so "Boss" is 20002 after a full round trip.
    source.ReadUserTags({ "Enemy", "", "Boss" });
    std::vector<std::string> layers(9);
    layers[8] = "Ground";
    source.ReadUserLayers(layers);
    source.SetSortingLayers({ { "Back", 17 }, { "Default", 0 }, { "Front", 42 } });

    ASSERT_TRUE(ReadObject(WriteObject(source), target));
    EXPECT_EQ(target.StringToTag("Enemy"), 20000u);
    EXPECT_EQ(target.StringToTag("Boss"), 20002u);
    EXPECT_EQ(target.StringToTag("Player"), 6u) << "built-ins stay";
    EXPECT_EQ(target.LayerToString(8), "Ground");
    EXPECT_EQ(target.LayerToString(4), "Water");
    EXPECT_EQ(target.GetSortingLayerValueFromID(42), 1);
    EXPECT_EQ(target.GetSortingLayerNameFromValue(-1), "Back");

    // The option word's bit 0 leaves nameless tags out, renumbering the ones after.
    TagManager& compact = *NewObject<TagManager>();
    // Without the empty entry "Boss" is second in the list, so it becomes 20000 + 1.
    ASSERT_TRUE(ReadObject(WriteObject(source, 0x1), compact));
    EXPECT_EQ(compact.StringToTag("Boss"), 20001u);
    Object::DestroyAndUnregister(&compact);
}

TEST_F(TagManagerTransferTest, ReadingAddsTheDefaultSortingLayerWhenTheDataLacksIt)
{
    source.SetSortingLayers({ { "Only", 5 } });
    ASSERT_TRUE(ReadObject(WriteObject(source), target));
    EXPECT_EQ(target.GetSortingLayerNameFromUniqueID(0), "Default");
    // The default layer stands in front at value 0, which puts "Only" one after it.
    EXPECT_EQ(target.GetSortingLayerValueFromID(5), 1);
}

TEST_F(TagManagerTransferTest, TypeCheckedReadOfVersion1DataTakesOnlyUserLayerFields)
{
    TagManagerV1 stored;
    stored.tags.emplace_back("Stored");
    // Stored as "Builtin Layer 2", while index 10 is stored as "User Layer 10"; only the second
    // may reach the manager.
    stored.layers[2] = "Not a user layer";
    stored.layers[10] = "Ten";
    stored.m_SortingLayers.push_back({ core::string("Default"), 0 });
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "TagManager", tree);

    ASSERT_TRUE(SafeReadObject(bytes, tree, target));
    EXPECT_EQ(target.StringToTag("Stored"), 20000u);
    EXPECT_EQ(target.LayerToString(10), "Ten");
    EXPECT_EQ(target.LayerToString(2), "Ignore Raycast") << "built-in layers are never taken from data";

    // Current data reads the same way through its own tree.
    TypeTree currentTree;
    // The tree describes the layout of the class and not its values, so one built from source also
    // fits the bytes written from target.
    BuildObjectTree(source, currentTree);
    EXPECT_EQ(currentTree.Node(0).m_Version, 2);
    // The roles are swapped here: source has had no tags or layers set, so what it holds
    // afterwards came from the data.
    ASSERT_TRUE(SafeReadObject(WriteObject(target), currentTree, source));
    EXPECT_EQ(source.LayerToString(10), "Ten");
    EXPECT_EQ(source.StringToTag("Stored"), 20000u);
}

// An entry the array grows by has unique id 1: taking 0 made every such entry
// another default layer, so no id of theirs was valid and the first one read
// stood for the default.
TEST_F(TagManagerTransferTest, TypeCheckedReadGivesGrownSortingLayersWithoutStoredIdsIdOne)
{
    TagManagerWithNameOnlySortingLayers stored;
    for (const char* name : { "Back", "Middle", "Front" })
        stored.m_SortingLayers.push_back({ core::string(name) });
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "TagManager", tree);

    ASSERT_TRUE(SafeReadObject(bytes, tree, target));
    // The first entry is read over the default layer the reset left, and keeps its id.
    EXPECT_EQ(target.GetSortingLayerUniqueIDs(), (std::vector<uint32_t>{ 0, 1, 1 }));
    // "Middle" and "Front" now share id 1, so a lookup by that id finds the first of them:
    // "Middle" at position 1, giving value 1 - 0 = 1.
    EXPECT_EQ(target.GetSortingLayerUniqueIDFromName("Middle"), 1u);
    EXPECT_TRUE(target.IsSortingLayerUniqueIDValid(1));
    EXPECT_EQ(target.GetSortingLayerValueFromID(1), 1);
    // The entry with id 0 still counts as the default layer, though its name is now "Back".
    EXPECT_EQ(target.GetSortingLayerNameFromValue(0), "Back");
}
