/*
 * Keeps compiled modules in a linked list threaded through the modules themselves, which binding
 * and hash lookup both walk from the front.
 */
#include "core/jobs/FulmenCompiledCode.h"

#include <cstring>

namespace
{
    FulmenCompiledModule* g_FirstModule = nullptr;
}

void FulmenRegisterCompiledModule(FulmenCompiledModule& module)
{
    // Added at the front, so if two modules share a hash, the one registered last answers.
    module.next = g_FirstModule;
    g_FirstModule = &module;
}

void FulmenUnregisterCompiledModule(FulmenCompiledModule& module)
{
    // Walking the links rather than the modules lets the first one be removed like the others. An
    // unlisted module is left unchanged.
    for (FulmenCompiledModule** link = &g_FirstModule; *link != nullptr; link = &(*link)->next)
    {
        if (*link == &module)
        {
            *link = module.next;
            module.next = nullptr;
            return;
        }
    }
}

void Staticfulmen_initialize(FulmenResolver resolver)
{
    for (FulmenCompiledModule* module = g_FirstModule; module != nullptr; module = module->next)
    {
        if (module->bind != nullptr)
            module->bind(resolver);
    }
}

void* StaticFulmenStaticMethodLookup(const char* signatureHash)
{
    for (const FulmenCompiledModule* module = g_FirstModule; module != nullptr; module = module->next)
    {
        for (uint32_t i = 0; i < module->methodCount; ++i)
        {
            if (std::strcmp(module->methods[i].signatureHash, signatureHash) == 0)
                return module->methods[i].entryPoint;
        }
    }
    return nullptr;
}
