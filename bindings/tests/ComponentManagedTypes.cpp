#include "bindings/tests/ComponentManagedTypes.h"

#include "sdk/runtime/Reflect.h"

RT_REFLECT(ZerozaEngine::Light)
{
    b.Describe("ZerozaEngine", "Light", ZerozaEngine::gCoreModuleImage, rt::kTypePublic);
}
