#pragma once
// Checks of registered classes. The layout check: the registered instance fields of a class must cover its
// C++ layout without gaps or overlaps. Serialization, the liveness walk and the
// collector's precise descriptors all read objects through registered fields,
// so a member left unregistered would silently break them.

#include <string>
#include <vector>

#include "sdk/runtime/Metadata.h"

namespace rt {

// One message per gap or overlap; empty when the class is covered.
std::vector<std::string> CheckLayout(Class* klass);
// CheckLayout of every registered class, messages prefixed with the class name.
std::vector<std::string> CheckAllLayouts();
// The problems of classes built so far in a checked build, prefixed with the
// class name; the runtime refuses to start while there are any. Empty otherwise.
std::vector<std::string> LayoutProblemsFoundAtBuild();
// One message per interface slot whose registered method disagrees with the
// interface's method (name, parameters, return type) or is missing.
std::vector<std::string> CheckInterfaces(Class* klass);
// Checks the layout and interfaces of a class just built (checked builds only): a
// problem is remembered for the start, or ends the process when the runtime already
// runs, since the collector, serialization and calls would read the class wrongly.
void CheckNewClass(Class* klass);
// Set by the embedding interface while the runtime runs.
void SetRuntimeRunning(bool running);

}  // namespace rt
