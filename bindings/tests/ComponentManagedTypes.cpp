/*
 * Supplies the reflection data for the test component classes: the name and image each is found
 * under, and the attributes that rule how it is added. Each RT_REFLECT block describes one class
 * through b. An attribute is given as a function that builds its object, so the types it names are
 * looked up inside that function.
 */
#include "bindings/tests/ComponentManagedTypes.h"

#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/scripts/ScriptObjectLifetime.h"
#include "scripting/scripts/tests/ScriptTestClasses.h"
#include "sdk/runtime/Reflect.h"

using ScriptTests::gScriptTestsImage;

namespace
{
// Builds a requirement of a single type, in the plain function form that b.Attribute takes.
template<class T>
System::Object* Requires()
{
    return rt::New<ZerozaEngine::RequireComponent>(rt::TypeOf<T*>());
}
}

RT_REFLECT(ZerozaEngine::Light)
{
    b.Describe("ZerozaEngine", "Light", ZerozaEngine::gCoreModuleImage, rt::kTypePublic);
}

RT_REFLECT(AdditionTests::Light)
{
    b.Describe("AdditionTests", "Light", gScriptTestsImage, rt::kTypePublic);
}

RT_REFLECT(AdditionTests::Helper)
{
    b.Describe("AdditionTests", "Helper", gScriptTestsImage, rt::kTypePublic);
}

RT_REFLECT(AdditionTests::Needy)
{
    b.Describe("AdditionTests", "Needy", gScriptTestsImage, rt::kTypePublic);
    // Both types go into one attribute object, and their order counts: the tests expect the Light
    // to be added before the Helper.
    b.Attribute(&ZerozaEngine::RequireComponent::s_class, +[]() -> System::Object* {
        return rt::New<ZerozaEngine::RequireComponent>(rt::TypeOf<ZerozaEngine::Light*>(), rt::TypeOf<AdditionTests::Helper*>());
    });
    b.Attribute(&ZerozaEngine::RequireComponent::s_class, &Requires<ZerozaEngine::Behaviour>);
}

RT_REFLECT(AdditionTests::AbstractNeedy)
{
    b.Describe("AdditionTests", "AbstractNeedy", gScriptTestsImage, rt::kTypePublic | rt::kTypeAbstract);
    b.Attribute(&ZerozaEngine::RequireComponent::s_class, &Requires<ZerozaEngine::Light>);
}

RT_REFLECT(AdditionTests::Single)
{
    b.Describe("AdditionTests", "Single", gScriptTestsImage, rt::kTypePublic);
    b.Attribute<ZerozaEngine::DisallowMultipleComponent>();
}

RT_REFLECT(AdditionTests::SingleDerived)
{
    // No attribute here: the limit of one comes from Single, and the tests rely on it reaching
    // this class.
    b.Describe("AdditionTests", "SingleDerived", gScriptTestsImage, rt::kTypePublic);
}

RT_REFLECT(AdditionTests::Chicken)
{
    b.Describe("AdditionTests", "Chicken", gScriptTestsImage, rt::kTypePublic);
    b.Attribute(&ZerozaEngine::RequireComponent::s_class, &Requires<AdditionTests::Egg>);
}

RT_REFLECT(AdditionTests::Egg)
{
    b.Describe("AdditionTests", "Egg", gScriptTestsImage, rt::kTypePublic);
    b.Attribute(&ZerozaEngine::RequireComponent::s_class, &Requires<AdditionTests::Chicken>);
}

void AdditionTests::SelfDestroying::_ctor()
{
    // The exception is not read, since the refusal shows as a log, which the test counts.
    ScriptingExceptionPtr exception;
    ScriptingDestroyObjectImmediate(static_cast<::Object*>(m_CachedPtr), exception);
}

RT_REFLECT(AdditionTests::SelfDestroying)
{
    b.Describe("AdditionTests", "SelfDestroying", gScriptTestsImage, rt::kTypePublic);
    b.Ctor(&AdditionTests::SelfDestroying::_ctor);
}
