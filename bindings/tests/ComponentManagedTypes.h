#pragma once
// A managed engine component class, declared for tests in the fixture's core
// module image, so that adding by managed type reaches a native class.

#include "sdk/runtime/fixture/CoreModule.h"

namespace ZerozaEngine
{
class Light : public Behaviour
{
    RT_CLASS(Light, Behaviour)
};
}
