#pragma once

#include "core/scripting/InternalCallDeclaration.h"

// Adds every declared internal call through the listeners to the runtime: the
// classes in ascending order of their full name, ignoring case, the calls of one
// class together in declaration order. A name declared twice is bound once (the
// first declaration) and logged as an error.
void RegisterAllInternalCalls();
// The scripting runtime's first start-up step.
void RegisterScriptingInternalCalls();

// Orders two full internal-call names ("Namespace.Class::Member") by class name,
// ignoring case; true when `a`'s class comes first.
bool InternalCallClassLess(const char* a, const char* b);
