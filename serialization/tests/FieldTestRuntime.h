#pragma once
// Starts the managed runtime with the core module and the test assembly open and
// the transfer kinds registered (once per process); shared by the tests and the fuzzer.

void StartFieldTestRuntime();
