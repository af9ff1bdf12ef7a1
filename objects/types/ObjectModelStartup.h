#pragma once

// The object model's part of the engine's start-up order, for programs that run
// it without a whole engine (tests, benchmarks, fuzzers, tools): process callbacks,
// classes, type indices, message ids, class callbacks (which register handlers),
// then the message matrix. The calling thread becomes the main thread.
void StartObjectModel();
// StartObjectModel on the first call of the process only, for programs whose
// cases each need the object model (benchmarks).
void StartObjectModelOnce();
// Undoes StartObjectModel in reverse order.
void StopObjectModel();
