/*
 * Frees released objects' memory here, so the template's header needs no MemoryManager.h.
 */
#include "core/utilities/ThreadSharedObject.h"

#include "core/memory/MemoryManager.h"

void FreeThreadSharedObject(void* memory, MemLabelId label)
{
    VISTREL_FREE(label, memory);
}
