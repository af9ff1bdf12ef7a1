#pragma once

#include "sdk/apple/foundation/NSObject.h"

#include <functional>
#include <string>

// NSClassFromString: classes register a name and a factory; a missing name
// answers null. Frameworks register their classes from static initialisers, so
// a class exists exactly when its library is linked in.
struct NSClass {
    std::string name;
    // Null for classes that exist only to be found (not NSObject subclasses).
    std::function<NSObjectPtr()> create;
};

const NSClass* NSClassFromString(const std::string& name);
void NSRegisterClass(NSClass cls);

// Registers T under `name` at load time: `static NSClassRegistration<CALayer> reg("CALayer");`
template <class T>
struct NSClassRegistration {
    explicit NSClassRegistration(const char* name)
    {
        NSRegisterClass({name, [] { return NSObjectPtr(std::make_shared<T>()); }});
    }
};
