/*
 * Tests a table that keeps a load group and an execution order per type, found by the type's
 * runtime index, and the create and destroy pair around its global instance. The types are made up
 * on the spot: only their index differs from the unregistered one.
 */
#include <gtest/gtest.h>

#include "objects/types/TypeInfo.h"
#include "scripting/scripts/TypeOrderTable.h"

namespace
{
TypeInfo TypeAt(uint32_t index)
{
    TypeInfo type = kUnregisteredTypeInfo;
    type.runtimeTypeIndex = index;
    return type;
}

TEST(TypeOrderTableTest, StartsUnsetGrowsForLaterTypesAndIgnoresUnregisteredOnes)
{
    TypeOrderTable table(4);
    const TypeInfo second = TypeAt(2);
    const TypeInfo far = TypeAt(9);
    // Index 6 lies past the four starting entries but below 9, so setting index 9 creates its
    // entry without writing a value to it.
    const TypeInfo between = TypeAt(6);
    EXPECT_EQ(table.GetLoadGroup(second), TypeOrderTable::kLoadGroupNotSet);
    EXPECT_EQ(table.GetExecutionOrder(second), 0);

    table.Set(second, 3, -50);
    table.Set(far, 7, 20);
    EXPECT_EQ(table.GetLoadGroup(second), 3);
    EXPECT_EQ(table.GetExecutionOrder(second), -50);
    EXPECT_EQ(table.GetLoadGroup(far), 7);
    EXPECT_EQ(table.GetExecutionOrder(far), 20);
    EXPECT_EQ(table.GetLoadGroup(between), 0) << "entries added by growing are zeroed";
    // Index 3 is one of the starting four and was never set, so it must still hold the not-set
    // marker, not the zero of a grown entry.
    EXPECT_EQ(table.GetLoadGroup(TypeAt(3)), TypeOrderTable::kLoadGroupNotSet) << "growing keeps existing entries";

    table.Set(kUnregisteredTypeInfo, 1, 1);
    EXPECT_EQ(table.GetLoadGroup(TypeAt(10)), 0) << "an unregistered type neither grows nor writes";
}

TEST(TypeOrderTableTest, TheGlobalTableLivesBetweenCreateAndDestroy)
{
    CreateTypeOrderTable(2);
    ASSERT_NE(GetTypeOrderTable(), nullptr);
    EXPECT_EQ(GetTypeOrderTable()->GetLoadGroup(TypeAt(1)), TypeOrderTable::kLoadGroupNotSet);
    DestroyTypeOrderTable();
    EXPECT_EQ(GetTypeOrderTable(), nullptr);
}
}  // namespace
