// A compiled-code library as the job compiler emits one: its entry
// "fulmen.initialize" binds the external functions it needs.
using Resolver = void* (*)(const char* name);
using Counter = void (*)();

extern "C" __attribute__((visibility("default"))) void FulmenTestLibraryInitialize(Resolver resolve) __asm__("fulmen.initialize");

extern "C" void FulmenTestLibraryInitialize(Resolver resolve)
{
    if (auto count = reinterpret_cast<Counter>(resolve("fulmen_test_library_loaded")))
        count();
}
