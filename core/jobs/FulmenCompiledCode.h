#pragma once
#include <cstdint>

// The ahead-of-time compiled job code linked into the program. Each compiled
// module registers itself in-process at static initialisation: a binder that
// resolves the module's external functions, and its table of entry points
// keyed by the text form of a method's signature hash.

using FulmenResolver = void* (*)(const char* name);
using FulmenModuleBinder = void (*)(FulmenResolver resolver);

struct FulmenCompiledMethod
{
    const char* signatureHash; // 32 lower-case hexadecimal digits
    void* entryPoint;
};

struct FulmenCompiledModule
{
    FulmenModuleBinder bind;
    const FulmenCompiledMethod* methods;
    uint32_t methodCount;
    FulmenCompiledModule* next = nullptr;
};

// Not thread-safe: modules register during static initialisation or in tests
// before any compile request.
void FulmenRegisterCompiledModule(FulmenCompiledModule& module);
void FulmenUnregisterCompiledModule(FulmenCompiledModule& module);

// Binds the external functions of every registered module.
void Staticfulmen_initialize(FulmenResolver resolver);
// The compiled entry point of a signature hash, or null when no module has it.
void* StaticFulmenStaticMethodLookup(const char* signatureHash);
