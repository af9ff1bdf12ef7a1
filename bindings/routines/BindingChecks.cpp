/*
 * Compares two-component vectors by the distance between their float bit patterns, and checks that
 * an element range fits a compute buffer. The two checks share no state. The range check tests the
 * strides first, then the offset, the end and the data size; the first test that fails writes its
 * exception and returns 0.
 */
#include "bindings/routines/BindingChecks.h"

#include <bit>
#include <cstdlib>

#include "core/math/Vector3f.h"
#include "scripting/calls/ScriptingExceptions.h"

namespace
{
bool FloatsWithinUlps(float a, float b, int32_t maxUlps)
{
    // Bit patterns of opposite sign lie far apart as integers, so +0 and -0 would fail the
    // distance test; plain equality matches them.
    if (std::signbit(a) != std::signbit(b))
        return a == b;
    // Floats of one sign are ordered like their bit patterns, so the difference counts the
    // representable steps between them: 1.0f and the next float above it differ by 1.
    const int64_t difference = static_cast<int64_t>(std::bit_cast<int32_t>(a)) - std::bit_cast<int32_t>(b);
    return std::llabs(difference) <= maxUlps;
}
}

bool Vector2fCompareApproximately(const Vector2f& a, const Vector2f& b, int32_t maxUlps)
{
    return FloatsWithinUlps(a.x, b.x, maxUlps) && FloatsWithinUlps(a.y, b.y, maxUlps);
}

uint64_t ComputeBufferValidateDataRange(const ComputeBufferRangeDesc& buffer, uint64_t startElement, uint64_t count,
                                        uint64_t elementSize, const char* callerName, ScriptingExceptionPtr& exception)
{
    const uint64_t stride = buffer.stride;
    if (stride == 0)
    {
        exception = ScriptingCreateArgumentException("%s: Buffer stride is 0", callerName);
        return 0;
    }
    if ((buffer.flags & kComputeBufferIndexFlag) != 0 && stride != 2 && stride != 4)
    {
        exception = ScriptingCreateArgumentException("%s: Index Buffer stride should be 2 or 4 bytes", callerName);
        return 0;
    }
    // Either size may be the multiple: elements of 4 bytes on a stride of 16 pass, and so do 16 on
    // 4, but 12 on 16 fails.
    const uint64_t larger = elementSize > stride ? elementSize : stride;
    const uint64_t smaller = elementSize > stride ? stride : elementSize;
    // The zero test must come first, or the modulo would divide by zero; the stride is known to be
    // nonzero here.
    if (elementSize == 0 || larger % smaller != 0)
    {
        exception = ScriptingCreateArgumentException(
            "%s: One of C# data stride (%zi bytes) and Buffer stride (%zi bytes) should be multiple of other.", callerName,
            static_cast<size_t>(elementSize), static_cast<size_t>(stride));
        return 0;
    }
    // Negative managed indices arrive sign-extended: a product or sum that wraps
    // must not pass for a range inside the buffer.
    uint64_t offset = 0;
    uint64_t dataSize = 0;
    uint64_t end = 0;
    const bool offsetWraps = __builtin_mul_overflow(elementSize, startElement, &offset);
    const bool sizeWraps = __builtin_mul_overflow(elementSize, count, &dataSize);
    // The sum is formed only when both products held. Otherwise `end` stays 0 and would look in
    // range, so the later test reads `rangeWraps` too.
    const bool rangeWraps = offsetWraps || sizeWraps || __builtin_add_overflow(offset, dataSize, &end);
    if (!offsetWraps && offset % stride != 0)
    {
        exception = ScriptingCreateArgumentException("%s: Buffer offset (%zi bytes) is not integer multiple of Buffer stride (%zi bytes).",
                                                     callerName, static_cast<size_t>(offset), static_cast<size_t>(stride));
        return 0;
    }
    const uint64_t bufferSize = buffer.count * stride;
    if (rangeWraps || end > bufferSize)
    {
        exception = ScriptingCreateArgumentException(
            "%s: Accessing %zi bytes at offset %zi for Buffer of size %zi bytes is not possible.", callerName,
            static_cast<size_t>(dataSize), static_cast<size_t>(offset), static_cast<size_t>(bufferSize));
        return 0;
    }
    // With 4-byte elements on a stride of 16, a count of 4 gives 16 bytes and passes, while 3
    // gives 12 and is refused.
    if (dataSize % stride != 0)
    {
        exception = ScriptingCreateArgumentException("%s: Data size (%zi bytes) is not integer multiple of Buffer stride (%zi bytes).",
                                                     callerName, static_cast<size_t>(dataSize), static_cast<size_t>(stride));
        return 0;
    }
    // A count of 0 at a valid offset also returns 0, with no exception written, so only the record
    // tells it from a failure.
    return dataSize;
}
