/*
 * Checks the lookup from a class to its managed-reference getter, first on a hand-made type table,
 * then on the engine's own. The first test takes a local lookup through its unbuilt, built and
 * cleared states and asks Find in each. The second runs the start-up build and the drop on the
 * shared lookup, and so leaves that one empty.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "objects/persistence/SerializationLoadingAttributes.h"
#include "objects/types/TypeAttributes.h"
#include "objects/types/TypeRegistry.h"

namespace
{
SerializableManagedRef* NoHolder(Object&)
{
    return nullptr;
}

const ManagedRefGetter kGetter = &NoHolder;
// The attribute's value is the address of the getter pointer, not of the function, so kGetter has
// to outlive the types using it.
const TypeAttribute kScripted[] = { { &kSerializableManagedRefAttribute, &kGetter } };
// The same value under another attribute type: a match on the value alone would show up as an
// extra entry.
const TypeAttribute kUnrelatedOnly[] = { { &kUnregisteredTypeInfo, &kGetter } };

TypeInfo MakeType(const char* name, uint32_t index, const TypeAttribute* attributes, uint32_t count)
{
    TypeInfo type = kUnregisteredTypeInfo;
    type.className = name;
    type.runtimeTypeIndex = index;
    type.attributes = attributes;
    type.attributeCount = count;
    return type;
}
}

TEST(SerializationLoadingAttributes, OneEntryPerClassCarryingALoadingAttribute)
{
    const TypeInfo plain = MakeType("Plain", 0, nullptr, 0);
    const TypeInfo scripted = MakeType("Scripted", 1, kScripted, 1);
    const TypeInfo unrelated = MakeType("Unrelated", 2, kUnrelatedOnly, 1);
    const TypeInfo alsoScripted = MakeType("AlsoScripted", 4, kScripted, 1);
    // Carries the attribute, but index 900 is past the table's count of 5 and the type is in no
    // slot, so Find must answer null.
    const TypeInfo outside = MakeType("Outside", 900, kScripted, 1);
    RuntimeTypeTable table{};
    // Slot 3 stays null, a gap Build has to step over; slots 1 and 4 make the expected count of 2.
    table.count = 5;
    table.types[0] = &plain;
    table.types[1] = &scripted;
    table.types[2] = &unrelated;
    table.types[4] = &alsoScripted;

    SerializationLoadingAttributes lookups;
    EXPECT_EQ(lookups.Find(scripted), nullptr) << "nothing is found before the build";
    lookups.Build(table);
    EXPECT_TRUE(lookups.IsBuilt());
    EXPECT_EQ(lookups.Count(), 2u);
    ASSERT_NE(lookups.Find(scripted), nullptr);
    EXPECT_EQ(lookups.Find(scripted)->type, &scripted);
    EXPECT_EQ(lookups.Find(scripted)->managedRef, &NoHolder);
    EXPECT_EQ(lookups.Find(alsoScripted)->type, &alsoScripted);
    for (const TypeInfo* without : { &plain, &unrelated, &outside })
        EXPECT_EQ(lookups.Find(*without), nullptr) << without->className;

    lookups.Clear();
    EXPECT_FALSE(lookups.IsBuilt());
    EXPECT_EQ(lookups.Count(), 0u);
    EXPECT_EQ(lookups.Find(scripted), nullptr);
}

TEST(SerializationLoadingAttributes, StartUpStepsBuildAndDropTheEngineLookups)
{
    BuildSerializationLookups();
    const SerializationLoadingAttributes& lookups = GetSerializationLoadingAttributes();
    EXPECT_TRUE(lookups.IsBuilt());
    // Every registered class that carries the attribute has its entry.
    const RuntimeTypeTable& types = GetRuntimeTypeTable();
    size_t carrying = 0;
    for (uint32_t i = 0; i < types.count; ++i)
    {
        if (types.types[i] != nullptr && FindTypeAttribute(*types.types[i], kSerializableManagedRefAttribute) != nullptr)
        {
            ++carrying;
            EXPECT_NE(lookups.Find(*types.types[i]), nullptr) << types.types[i]->className;
        }
    }
    // Equal counts rule out surplus entries, which the loop would not notice.
    EXPECT_EQ(lookups.Count(), carrying);
    DropSerializationLookups();
    EXPECT_FALSE(lookups.IsBuilt());
    EXPECT_EQ(lookups.Count(), 0u);
}
