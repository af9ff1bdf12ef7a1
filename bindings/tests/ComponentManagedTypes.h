#pragma once
// A managed engine component class, declared for tests in the fixture's core
// module image, so that adding by managed type reaches a native class; and
// script classes whose attributes rule how they are added.

#include "sdk/runtime/fixture/CoreModule.h"

namespace ZerozaEngine
{
class Light : public Behaviour
{
    RT_CLASS(Light, Behaviour)
};
}

namespace AdditionTests
{
// A plain class of another namespace that shares an engine component's name.
class Light : public System::Object
{
    RT_CLASS(Light, System::Object)
};

// No attributes.
class Helper : public ZerozaEngine::MonoBehaviour
{
    RT_CLASS(Helper, ZerozaEngine::MonoBehaviour)
};

// Requires a Light and a Helper, and a Behaviour, which it is itself.
class Needy : public ZerozaEngine::MonoBehaviour
{
    RT_CLASS(Needy, ZerozaEngine::MonoBehaviour)
};

// Abstract: no instance of it is made, yet it requires a Light.
class AbstractNeedy : public ZerozaEngine::MonoBehaviour
{
    RT_CLASS(AbstractNeedy, ZerozaEngine::MonoBehaviour)
};

// One per game object, counting the classes derived from it.
class Single : public ZerozaEngine::MonoBehaviour
{
    RT_CLASS(Single, ZerozaEngine::MonoBehaviour)
};
class SingleDerived : public Single
{
    RT_CLASS(SingleDerived, Single)
};

// Each requires the other.
class Chicken : public ZerozaEngine::MonoBehaviour
{
    RT_CLASS(Chicken, ZerozaEngine::MonoBehaviour)
};
class Egg : public ZerozaEngine::MonoBehaviour
{
    RT_CLASS(Egg, ZerozaEngine::MonoBehaviour)
};

// Its constructor asks to destroy, at once, the component it was bound to.
class SelfDestroying : public ZerozaEngine::MonoBehaviour
{
    RT_CLASS(SelfDestroying, ZerozaEngine::MonoBehaviour)

public:
    void _ctor();
};
}
