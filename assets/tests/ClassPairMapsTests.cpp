/*
 * Builds ClassPairMaps from one fixed descriptor and a registry of three module descriptors, one
 * of them empty, then looks classes up from both sides of the pairs. GetSecondClasses gives the
 * partners named after a class in its pairs and GetFirstClasses those named before it, both in
 * declaration order.
 */
#include <gtest/gtest.h>

#include "assets/modules/ClassPairMaps.h"
#include "core/utilities/ModuleRegistry.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "scripting/calls/TextAsset.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "scripting/scripts/MonoScript.h"

TEST(ClassPairMaps, FixedPairsComeFirstThenEveryModuleInRegistrationOrder)
{
    const TypeInfo& gameObject = GameObject::GetTypeInfo();
    const TypeInfo& transform = Transform::GetTypeInfo();
    const TypeInfo& behaviour = MonoBehaviour::GetTypeInfo();
    const TypeInfo& script = MonoScript::GetTypeInfo();
    const TypeInfo& text = TextAsset::GetTypeInfo();

    const ModuleClassPair fixed[] = {{&behaviour, &script}};
    const ModuleClassPair first[] = {{&gameObject, &transform}, {&behaviour, &text}};
    const ModuleClassPair second[] = {{&behaviour, &transform}, {&gameObject, &transform}};
    const ModuleDescriptor fixedPairs = {fixed, 1};
    const ModuleDescriptor firstModule = {first, 2};
    // A module with a null array and a count of zero must add nothing and leave the order of the
    // modules around it alone.
    const ModuleDescriptor emptyModule = {nullptr, 0};
    const ModuleDescriptor secondModule = {second, 2};
    ModuleRegistry registry;
    for (const ModuleDescriptor* module : {&firstModule, &emptyModule, &secondModule})
        registry.RegisterModule(*module, nullptr, nullptr);

    const ClassPairMaps maps(fixedPairs, registry);
    using Classes = ClassPairMaps::Classes;
    struct Case
    {
        const TypeInfo* type;
        Classes seconds;
        Classes firsts;
    };
    // Transform comes second in three pairs: with the game object in the first module, then with
    // the behaviour and the game object in the second, which gives its firsts. Object is in no
    // pair, so both of its lists are empty.
    const Case cases[] = {
        {&behaviour, {&script, &text, &transform}, {}},
        {&gameObject, {&transform, &transform}, {}},  // a pair declared twice stays twice
        {&transform, {}, {&gameObject, &behaviour, &gameObject}},
        {&script, {}, {&behaviour}},
        {&Object::GetTypeInfo(), {}, {}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(maps.GetSecondClasses(*c.type), c.seconds) << c.type->className;
        EXPECT_EQ(maps.GetFirstClasses(*c.type), c.firsts) << c.type->className;
    }
}
