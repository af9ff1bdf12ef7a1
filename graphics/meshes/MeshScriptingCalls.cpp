/*
 * Turns the objects, indices and arrays a script passes into native references and pointers,
 * checking most of them on the way. Failures leave in two ways: some helpers raise at once, while
 * NamesNoRange and ArrayHoldsRange only fill an exception, which RaiseIfSet can raise later. Those
 * two answer in opposite senses: true means a bad range from the first and a good one from the
 * second.
 */
#include "graphics/meshes/MeshScriptingCalls.h"

#include "core/scripting/ScriptingWrapperLayout.h"
#include "core/strings/FormatToString.h"
#include "graphics/meshes/Mesh.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/runtime/Embedding.h"

Mesh& MeshFromScriptingWrapper(ScriptingObjectPtr self)
{
    void* native = GetCachedPtrFromScriptingWrapper(self);
    if (native == nullptr)
        brelt_raise_exception(brelt_exception_from_name_msg(brelt_get_corlib(), "System", "NullReferenceException", ""));
    return *static_cast<Mesh*>(native);
}

const SubMesh& SubMeshOfScript(const Mesh& mesh, int32_t subMesh)
{
    // With 3 sub-meshes, 0 to 2 pass and 3 raises.
    if (subMesh < 0 || size_t(subMesh) >= mesh.GetSubMeshCount())
        RaiseManagedException(ScriptingCreateIndexOutOfRangeException("Sub-mesh %d is out of range, the mesh has %zu.", subMesh, mesh.GetSubMeshCount()));
    return mesh.GetSubMesh(size_t(subMesh));
}

void RaiseIfSet(const ScriptingExceptionPtr& exception)
{
    if (!exception.IsEmpty())
        RaiseManagedException(exception);
}

void* FirstArrayElement(ScriptingArrayPtr array, int32_t elementSize)
{
    // The length is not looked at here, so a caller has to bound its reads itself.
    return array != nullptr ? ScriptingArrayElementPtr(array, elementSize, 0) : nullptr;
}

bool NamesNoRange(int32_t start, int32_t count, const char* elements, ScriptingExceptionPtr& exception)
{
    // Subtracting keeps the test from overflowing: for start 2147483647 and count 1, the limit is
    // 2147483646, so the range is refused.
    if (start >= 0 && count >= 0 && start <= INT32_MAX - count)
        return false;
    exception = ScriptingCreateSystemException(
        "ArgumentOutOfRangeException",
        FormatToString("%s [%d, %lld) are out of range.", elements, start, static_cast<long long>(start) + count).c_str());
    return true;
}

bool ArrayHoldsRange(ScriptingArrayPtr array, int32_t start, int32_t count, int32_t elementSize, void*& first,
                     ScriptingExceptionPtr& exception)
{
    first = nullptr;
    // Room is counted in bytes, so the element types may differ: 4 floats hold 16 bytes, enough
    // for one 12-byte element but not two. A null array holds 0, so only a range of no bytes
    // passes.
    const uint64_t held = array != nullptr ? uint64_t(ScriptingArrayLength(array)) *
                                                 uint64_t(ScriptingArrayElementSize(ScriptingObjectGetClass(reinterpret_cast<ScriptingObjectPtr>(array))))
                                           : 0;
    // Each factor below 2^32, so the product cannot wrap.
    if (start < 0 || count < 0 || elementSize < 0 || (uint64_t(start) + uint64_t(count)) * uint64_t(elementSize) > held)
    {
        exception = ScriptingCreateSystemException(
            "ArgumentOutOfRangeException",
            FormatToString("Elements [%d, %lld) of %d bytes are outside the array's %llu bytes.", start,
                           static_cast<long long>(start) + count, elementSize, static_cast<unsigned long long>(held))
                .c_str());
        return false;
    }
    // This points at element 0, not at `start`; the caller adds the offset.
    first = array != nullptr ? ScriptingArrayElementPtr(array, elementSize, 0) : nullptr;
    return true;
}

void* ArrayToFill(ScriptingArrayPtr array, uint64_t count, int32_t elementSize)
{
    ScriptingExceptionPtr exception;
    void* first = nullptr;
    // More elements than an int counts: no array holds them.
    if (!ArrayHoldsRange(array, 0, count > uint64_t(INT32_MAX) ? -1 : int32_t(count), elementSize, first, exception))
        RaiseManagedException(exception);
    // Null when the array is null and no bytes were asked for.
    return first;
}
