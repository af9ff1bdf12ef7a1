/*
 * Each test fills its own ModuleRegistry and checks what registration leaves in it: how many
 * descriptors and callbacks, what a second pass adds, and which components a class requires.
 * Requirements are read by finding the class by name, collecting its required types from the
 * registry and comparing their class names. No registry is shared, so every count starts from
 * empty.
 */
#include <gtest/gtest.h>

#include "bindings/modules/ModuleRegistration.h"
#include "core/utilities/ModuleRegistry.h"
#include "objects/types/TypeRegistry.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"

namespace
{
class ModuleRegistrationTest : public ScriptingTest
{
protected:
    // An unknown class name records a failure here and yields an empty list, so a caller that
    // expects no requirements cannot pass on a misspelt name.
    static std::vector<std::string> RequiredBy(const ModuleRegistry& registry, const char* className)
    {
        const TypeInfo* type = FindTypeByName(className);
        EXPECT_NE(type, nullptr) << className;
        dynamic_array<const TypeInfo*> required(MemLabelId::TempAlloc);
        if (type != nullptr)
            CollectRequiredComponents(registry, *type, required);
        std::vector<std::string> names;
        for (const TypeInfo* info : required)
            names.push_back(info->className);
        return names;
    }
};

TEST_F(ModuleRegistrationTest, EveryModuleButTheFirstAddsOneDescriptor)
{
    ModuleRegistry registry;
    RegisterAllModules(registry);
    EXPECT_EQ(registry.descriptors.size(), 23u);
    EXPECT_EQ(registry.initializeCallbacks.size(), 1u) << "only the start-up lists reader has its work built";
    EXPECT_EQ(registry.cleanupCallbacks.size(), 1u);
}

TEST_F(ModuleRegistrationTest, RegisteringTheModulesASecondTimeAddsNothing)
{
    ModuleRegistry registry;
    // The empty lambda adds nothing, so the descriptors counted next come from RegisterAllModules
    // alone.
    EnsureModulesRegistered(registry, [](ModuleRegistry&) {}, RegisterAllModules);
    const size_t descriptors = registry.descriptors.size();
    EnsureModulesRegistered(registry, [](ModuleRegistry&) {}, RegisterAllModules);
    EXPECT_EQ(registry.descriptors.size(), descriptors);
    EXPECT_TRUE(registry.modulesRegistered);
}

TEST_F(ModuleRegistrationTest, RequiredComponentsOnlyBetweenRegisteredClasses)
{
    ModuleRegistry registry;
    RegisterAllModules(registry);
    EXPECT_EQ(RequiredBy(registry, "Light"), std::vector<std::string>{"Transform"});
    EXPECT_TRUE(RequiredBy(registry, "Transform").empty());
    EXPECT_TRUE(RequiredBy(registry, "GameObject").empty());
    for (const ModuleDescriptor* descriptor : registry.descriptors)
    {
        // An empty descriptor has a count of zero and its pairs are never read.
        for (uint64_t p = 0; p < descriptor->count; ++p)
        {
            EXPECT_NE(descriptor->pairs[p].first, nullptr);
            EXPECT_NE(descriptor->pairs[p].second, nullptr) << "a pair naming an unregistered class is left out";
        }
    }
}
}
