#pragma once
// Starts the managed runtime with the core module and the test assembly open and
// the transfer kinds registered (once per process); shared by the tests and the fuzzer.

// In a process whose classes are registered: starts the runtime, opens the core
// module and `userAssembly`, registers the transfer kinds. False when the runtime does not start.
bool OpenManagedTestAssemblies(const char* userAssembly);

void StartFieldTestRuntime();
