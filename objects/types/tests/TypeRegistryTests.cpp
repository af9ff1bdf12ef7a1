/*
 * Checks a TypeRegistry on a fixture that registers twenty classes and one pseudo type into its
 * own table. Most tests call AssignRuntimeTypeIndices first, because derivation tests, derived
 * lists and attribute sets work on the numbers it hands out; lookups by name or ID, placeholders
 * and callbacks are tested without it. Numbering is pre-order, so a class and its descendants fill
 * one unbroken run of indices. The attribute set is a global rather than a fixture member, and it
 * is filled by numbering too.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "objects/types/TypeAttributes.h"
#include "objects/types/TypeRegistry.h"

namespace
{
    // A slice of the built-in class tree, registered into a private registry.
    struct ClassRow
    {
        // Add looks a base up by ID, so a base's row must come before the rows that name it. A
        // baseID of -1 marks a class without a base.
        int32_t id;
        const char* name;
        int32_t baseID;
        bool isAbstract;
    };

    // Siblings are deliberately not in name order here: RenderTexture comes last under Texture,
    // yet it is expected to be numbered ahead of Texture2D.
    const ClassRow kClasses[] = {
        { 0, "Object", -1, true },
        { 18, "EditorExtension", 0, true },
        { 130, "NamedObject", 18, true },
        { 27, "Texture", 130, true },
        { 28, "Texture2D", 27, false },
        { 187, "Texture2DArray", 27, false },
        { 117, "Texture3D", 27, false },
        { 1480428607, "LowerResBlitTexture", 27, false },
        { 188, "CubemapArray", 27, false },
        { 89, "Cubemap", 28, false },
        { 84, "RenderTexture", 27, false },
        { 2, "Component", 18, false },
        { 4, "Transform", 2, false },
        { 25, "Renderer", 2, true },
        { 23, "MeshRenderer", 25, false },
        { 137, "SkinnedMeshRenderer", 25, false },
        { 199, "ParticleSystemRenderer", 25, false },
        { 212, "SpriteRenderer", 25, false },
        { 331, "SpriteMask", 25, false },
        { 9, "GameManager", 0, true },
    };

    // Holds the registry with the records it writes into. Members are built in declaration order,
    // so the table exists before the registry that refers to it, and the registry is destroyed
    // before the table and records.
    class TypeRegistryTest : public ::testing::Test
    {
    protected:
        TypeRegistryTest()
            : registry(table)
        {
            for (const ClassRow& row : kClasses)
                Add(row);
            // The pseudo type gets no base, which makes it a second root beside Object.
            registry.RegisterPseudoType(100000, intType, "int", "");
        }

        void Add(const ClassRow& row)
        {
            TypeRegistrationRecord record = {};
            record.info = kUnregisteredTypeInfo;
            record.info.className = row.name;
            record.info.persistentTypeID = row.id;
            record.info.isAbstract = row.isAbstract;
            record.info.base = row.baseID >= 0 ? &Type(row.baseID) : nullptr;
            // Elements of a std::map never move, so this address, and the base pointers taken from
            // earlier rows, stay valid while later rows are added.
            record.destination = &storage[row.name];
            registry.Register(record);
        }

        // Dereferences the lookup result, so the ID must already be registered; Named has the same
        // precondition and matches case exactly. The const is cast away so tests can edit
        // attributes on the registered record.
        TypeInfo& Type(int32_t id) { return *const_cast<TypeInfo*>(registry.FindByPersistentTypeID(id)); }
        TypeInfo& Named(const char* name) { return *const_cast<TypeInfo*>(registry.FindByName(name, 0)); }

        std::vector<std::string> Derived(const char* name, bool onlyNonAbstract)
        {
            dynamic_array<const TypeInfo*> out;
            registry.FindDerived(Named(name), out, onlyNonAbstract);
            std::vector<std::string> names;
            for (const TypeInfo* type : out)
                names.push_back(type->className);
            return names;
        }

        RuntimeTypeTable table = {};
        std::map<std::string, TypeInfo> storage;
        TypeInfo intType = kUnregisteredTypeInfo;
        TypeRegistry registry;
    };
}

TEST_F(TypeRegistryTest, NumbersSubtreesInPreOrderWithSiblingsByName)
{
    registry.AssignRuntimeTypeIndices();

    EXPECT_EQ(Named("Object").runtimeTypeIndex, 0u);
    // The count includes the class itself: 20 rows give 20 for Object, and a type without children
    // has 1.
    EXPECT_EQ(Named("Object").descendantCount, static_cast<uint32_t>(std::size(kClasses)));
    EXPECT_EQ(Named("EditorExtension").runtimeTypeIndex, 1u);
    EXPECT_EQ(Named("Component").runtimeTypeIndex, 2u);
    EXPECT_EQ(Derived("Texture", false),
              (std::vector<std::string>{ "Texture", "CubemapArray", "LowerResBlitTexture", "RenderTexture", "Texture2D",
                                         "Cubemap", "Texture2DArray", "Texture3D" }));
    // GameManager is the last child of Object by name, so it ends that subtree: 19 + 1 = 20, the
    // index of the pseudo type in a table of 21.
    EXPECT_EQ(Named("GameManager").runtimeTypeIndex + Named("GameManager").descendantCount, table.count - 1)
        << "the pseudo type is a root after the Object subtree";
    EXPECT_EQ(intType.runtimeTypeIndex, table.count - 1);
    EXPECT_EQ(intType.descendantCount, 1u);
    for (uint32_t i = 0; i < table.count; ++i)
        EXPECT_EQ(table.types[i]->runtimeTypeIndex, i);
}

// The numbers show the range at work. Texture has index 11 and count 8, covering 11 to 18, so
// Cubemap at 16 is inside. EditorExtension covers 1 to 18, so GameManager at 19 falls just
// outside.
TEST_F(TypeRegistryTest, IsDerivedFromIsOneRangeTest)
{
    registry.AssignRuntimeTypeIndices();
    const struct
    {
        const char* type;
        const char* base;
        bool expected;
    } cases[] = {
        { "Cubemap", "Texture", true },   { "Cubemap", "Cubemap", true },   { "Texture2D", "Cubemap", false },
        { "Object", "Component", false }, { "Transform", "Object", true },  { "SpriteMask", "Renderer", true },
        { "GameManager", "EditorExtension", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsDerivedFrom(Named(c.type), Named(c.base)), c.expected) << c.type << " is-a " << c.base;

    // A type that was never numbered must fail on either side of the test, even against the root
    // that every class row derives from.
    TypeInfo unassigned = kUnregisteredTypeInfo;
    EXPECT_FALSE(IsDerivedFrom(unassigned, Named("Object")));
    EXPECT_FALSE(IsDerivedFrom(Named("Transform"), unassigned));
}

namespace
{
    // Attribute identities and the set of classes that carry the first.
    TypeInfo g_StreamingAttribute = kUnregisteredTypeInfo;
    TypeInfo g_OtherAttribute = kUnregisteredTypeInfo;
    AttributeClassSet g_StreamingClasses(g_StreamingAttribute);
}

TEST_F(TypeRegistryTest, AttributeSetsHoldExactlyTheClassesWhoseOwnTableNamesTheAttribute)
{
    static const int kLimit = 4;
    // The attribute is matched by the address of its identity object, and the value is an opaque
    // pointer, so the lookup has to return the address of kLimit itself. Putting the attribute
    // second proves that the search goes past the first entry.
    const TypeAttribute texture2D[] = { { &g_OtherAttribute, nullptr }, { &g_StreamingAttribute, &kLimit } };
    const TypeAttribute texture3D[] = { { &g_OtherAttribute, &kLimit } };
    Named("Texture2D").attributes = texture2D;
    Named("Texture2D").attributeCount = 2;
    Named("Texture3D").attributes = texture3D;
    Named("Texture3D").attributeCount = 1;
    registry.AssignRuntimeTypeIndices();

    EXPECT_EQ(FindTypeAttribute(Named("Texture2D"), g_StreamingAttribute), &kLimit);
    EXPECT_EQ(FindTypeAttribute(Named("Texture3D"), g_StreamingAttribute), nullptr);
    EXPECT_EQ(FindTypeAttribute(Named("Cubemap"), g_StreamingAttribute), nullptr) << "a base's table is not inherited";
    // Membership is asked by runtime index, so walking the whole table also proves that no other
    // type slipped in.
    for (uint32_t i = 0; i < table.count; ++i)
        EXPECT_EQ(g_StreamingClasses.Contains(i), table.types[i] == &Named("Texture2D")) << table.types[i]->className;
    EXPECT_FALSE(g_StreamingClasses.Contains(kUnassignedRuntimeTypeIndex));

    // Changing the table alone does not update the set; the numbering call that follows does.
    Named("Texture2D").attributeCount = 0;
    registry.AssignRuntimeTypeIndices();
    EXPECT_FALSE(g_StreamingClasses.Contains(Named("Texture2D").runtimeTypeIndex)) << "numbering again rebuilds the set";
}

TEST_F(TypeRegistryTest, FindDerivedTypesCanSkipAbstractClasses)
{
    registry.AssignRuntimeTypeIndices();
    EXPECT_EQ(Derived("Renderer", true), (std::vector<std::string>{ "MeshRenderer", "ParticleSystemRenderer",
                                                                     "SkinnedMeshRenderer", "SpriteMask", "SpriteRenderer" }));
    EXPECT_EQ(Derived("Renderer", false).front(), "Renderer");
    // The unfiltered list counts Renderer itself along with its five subclasses. The filtered one
    // loses Renderer because it is abstract.
    EXPECT_EQ(Derived("Renderer", false).size(), 6u);
}

TEST_F(TypeRegistryTest, FindByNameExactOrIgnoringCase)
{
    EXPECT_EQ(registry.FindByName("transform", 1), &Named("Transform"));
    EXPECT_EQ(registry.FindByName("transform", 0), nullptr);
    EXPECT_EQ(registry.FindByName("Nothing", 1), nullptr);
}

// The conflict is logged as a fatal error: the process traps after the message.
TEST_F(TypeRegistryTest, ConflictingIDIsAFatalErrorNamingBothClasses)
{
    // In this style the child process runs the test again from the start instead of continuing
    // from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TypeInfo other = kUnregisteredTypeInfo;
    TypeRegistrationRecord record = {};
    record.info = kUnregisteredTypeInfo;
    record.info.className = "Impostor";
    record.info.persistentTypeID = 28;
    record.destination = &other;
    // The log callback is registered inside the statement, so it exists only in the child. It
    // prints to stderr because that is the stream the expected pattern is matched against.
    EXPECT_EXIT(
        {
            GetGlobalCallbacks().log.Register(
                [](const void*, const LogEntry& entry, int32_t, bool) { std::fprintf(stderr, "[%x] %s\n", entry.mode, entry.message); },
                nullptr);
            registry.Register(record);
        },
        ::testing::KilledBySignal(SIGTRAP),
        "\\[8011\\] ClassID 28 \\(Impostor\\) conflicts with that of another class \\(Texture2D\\)\\. Please resolve the conflict\\.");
}

TEST_F(TypeRegistryTest, PlaceholdersAreSharedAndCreatedOncePerID)
{
    const TypeInfo* first = registry.GetUnregistered(4242);
    EXPECT_STREQ(first->className, "[UNREGISTERED]");
    EXPECT_STREQ(first->module, "undefined");
    EXPECT_EQ(first->persistentTypeID, 4242);
    EXPECT_EQ(first->factory, nullptr);
    EXPECT_EQ(registry.GetUnregistered(4242), first);
    EXPECT_NE(registry.GetUnregistered(28), registry.FindByPersistentTypeID(28)) << "registered ids still get a placeholder";

    // Racing first requests for one id end with one record.
    std::vector<const TypeInfo*> seen(8);
    // The vector has its final size before the threads start and each thread writes its own
    // element, so the test needs no lock; the joins come before the reads.
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = registry.GetUnregistered(777); });
    for (std::thread& thread : threads)
        thread.join();
    for (const TypeInfo* type : seen)
        EXPECT_EQ(type, seen[0]);
}

TEST_F(TypeRegistryTest, ClassCallbacksRunInIDOrderAndCleanupReversed)
{
    // Static, so the lambdas below can reach it without a capture and still convert to plain
    // function pointers. It is cleared first because it outlives one run of the test.
    static std::vector<std::string> calls;
    calls.clear();
    TypeInfo first = kUnregisteredTypeInfo, second = kUnregisteredTypeInfo;
    TypeRegistrationRecord record = {};
    record.info = kUnregisteredTypeInfo;
    record.info.className = "Later";
    record.info.persistentTypeID = 500;
    record.destination = &second;
    record.initialize = [] { calls.push_back("init 500"); };
    record.cleanup = [] { calls.push_back("cleanup 500"); };
    // ID 500 is registered before 400, so the expected order can only come from sorting by ID, not
    // from registration order.
    registry.Register(record);
    record.info.className = "Earlier";
    record.info.persistentTypeID = 400;
    record.destination = &first;
    record.initialize = [] { calls.push_back("init 400"); };
    record.cleanup = [] { calls.push_back("cleanup 400"); };
    registry.Register(record);

    registry.CallInitializeCallbacks();
    registry.CallPostInitializeCallbacks();
    registry.CallCleanupCallbacks();
    EXPECT_EQ(calls, (std::vector<std::string>{ "init 400", "init 500", "cleanup 500", "cleanup 400" }));
}
