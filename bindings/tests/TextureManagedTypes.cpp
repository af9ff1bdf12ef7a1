#include "bindings/tests/TextureManagedTypes.h"

#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/fixture/CoreModule.h"

RT_REFLECT(ZerozaEngine::Color)
{
    b.Describe("ZerozaEngine", "Color", ZerozaEngine::gCoreModuleImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    b.Field("r", &ZerozaEngine::Color::r);
    b.Field("g", &ZerozaEngine::Color::g);
    b.Field("b", &ZerozaEngine::Color::b);
    b.Field("a", &ZerozaEngine::Color::a);
}

RT_REFLECT(ZerozaEngine::Color32)
{
    b.Describe("ZerozaEngine", "Color32", ZerozaEngine::gCoreModuleImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    b.Field("r", &ZerozaEngine::Color32::r);
    b.Field("g", &ZerozaEngine::Color32::g);
    b.Field("b", &ZerozaEngine::Color32::b);
    b.Field("a", &ZerozaEngine::Color32::a);
}

RT_REFLECT(ZerozaEngine::Vector2)
{
    b.Describe("ZerozaEngine", "Vector2", ZerozaEngine::gCoreModuleImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    b.Field("x", &ZerozaEngine::Vector2::x);
    b.Field("y", &ZerozaEngine::Vector2::y);
}

RT_REFLECT(ZerozaEngine::Rect)
{
    b.Describe("ZerozaEngine", "Rect", ZerozaEngine::gCoreModuleImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    b.Field("x", &ZerozaEngine::Rect::x);
    b.Field("y", &ZerozaEngine::Rect::y);
    b.Field("width", &ZerozaEngine::Rect::width);
    b.Field("height", &ZerozaEngine::Rect::height);
}
