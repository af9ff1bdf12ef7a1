/*
 * Asks the processor once for SSE4.1 and FMA and keeps the answer.
 */
#include "core/math/VectorUnitDispatch.h"

bool ProcessorHasVectorFma()
{
    static const bool supported = __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("fma");
    return supported;
}
