/*
 * Reads a managed stream through static script callbacks, copying each piece from a managed array
 * into the caller's memory. Opening finds the callbacks, asks for the length and creates the
 * array; m_Open is set last, and DirectRead refuses everything until then. A read checks its
 * range, seeks once and then loops over ReadIntoBuffer. Reads share the stream's position and the
 * one array, so one must finish before the next starts.
 */
#include "scripting/streams/ManagedStreamFile.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/ScriptingMethodCall.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"

namespace
{
    // Invokes a prepared callback; an exception it raises is logged and answers false.
    bool InvokeCallback(ScriptingMethodCall& call)
    {
        call.logException = 1;
        ScriptingExceptionPtr exception;
        call.Invoke(exception);
        return exception.managed == nullptr;
    }
}

// The stream is opened before delegating because its length is needed to size the base class's
// cache block.
ManagedStreamFile::ManagedStreamFile(ScriptingObjectPtr stream, size_t readBufferSize)
    : ManagedStreamFile(stream, readBufferSize, Open(stream))
{
}

ManagedStreamFile::ManagedStreamFile(ScriptingObjectPtr stream, size_t readBufferSize, const Opening& opening)
    : SingleBlockCacher(ReadBufferSize(readBufferSize, opening.length)), m_BufferSize(ReadBufferSize(readBufferSize, opening.length))
{
    if (opening.read == nullptr)
    {
        LogFormat(kLogError, "Cannot read a managed stream: ManagedStreamHelpers is missing");
        return;
    }
    // The stream refused (logged): nothing to read.
    if (opening.length < 0)
        return;
    ScriptingArrayPtr buffer = ScriptingArrayNew(GetMonoManagerCommonClasses().byte, 1, m_BufferSize);
    // None without the byte class, nor on a full managed heap: nothing could be read into it.
    if (buffer == nullptr)
    {
        LogFormat(kLogError, "Cannot read a managed stream: no read buffer of %zu bytes", m_BufferSize);
        return;
    }
    // Strong handles keep the stream and the array from being collected between reads, until the
    // destructor releases them.
    m_Stream.AcquireStrong(stream);
    m_Buffer.AcquireStrong(reinterpret_cast<ScriptingObjectPtr>(buffer));
    m_ReadCallback = opening.read;
    m_SeekCallback = opening.seek;
    m_Length = static_cast<size_t>(opening.length);
    m_Open = true;
}

ManagedStreamFile::~ManagedStreamFile()
{
    m_Buffer.Release();
    m_Stream.Release();
}

ManagedStreamFile::Opening ManagedStreamFile::Open(ScriptingObjectPtr stream)
{
    Opening opening;
    const CoreScriptingClasses* core = GetCoreScriptingClasses();
    if (core == nullptr || core->managedStreamHelpers_ManagedStreamRead == nullptr ||
        core->managedStreamHelpers_ManagedStreamSeek == nullptr || core->managedStreamHelpers_ManagedStreamLength == nullptr)
        return opening;
    opening.read = core->managedStreamHelpers_ManagedStreamRead;
    opening.seek = core->managedStreamHelpers_ManagedStreamSeek;
    opening.length = QueryLength(core->managedStreamHelpers_ManagedStreamLength, stream);
    return opening;
}

int64_t ManagedStreamFile::QueryLength(ScriptingMethodPtr lengthCallback, ScriptingObjectPtr stream)
{
    // The callback answers through this pointer. Starting at -1 makes a callback that returns
    // without writing count as a refusal.
    int64_t length = -1;
    ScriptingMethodCall call;
    call.InitStatic(lengthCallback);
    call.arguments.AddObject(stream);
    call.arguments.AddIntPtr(&length);
    if (!InvokeCallback(call))
        return -1;
    // Refused without an exception, which would have said why.
    if (length < 0)
        LogFormat(kLogError, "Cannot read a managed stream: it reports a length of %lld", static_cast<long long>(length));
    return length < 0 ? -1 : length;
}

// Static because the constructor calls it before the members exist. Both calls get the same
// inputs, so the cache block and the managed buffer have equal size. A request of 4096 on a
// 100-byte stream gives 100; a request of 0, or an empty stream, gives 1.
size_t ManagedStreamFile::ReadBufferSize(size_t requested, int64_t length)
{
    // The managed buffer takes an int32 length; and no piece read is longer than the stream.
    size_t size = std::clamp<size_t>(requested, 1, INT32_MAX);
    if (length >= 0)
        size = std::min(size, std::max<size_t>(static_cast<size_t>(length), 1));
    return size;
}

bool ManagedStreamFile::Seek(int64_t position)
{
    // DirectRead never asks for a negative position, so -1 cannot match by accident when the
    // callback writes nothing.
    int64_t reached = -1;
    ScriptingMethodCall call;
    call.InitStatic(m_SeekCallback);
    call.arguments.AddLong(position);
    call.arguments.AddInt(0);
    call.arguments.AddObject(m_Stream.Resolve());
    call.arguments.AddIntPtr(&reached);
    return InvokeCallback(call) && reached == position;
}

int32_t ManagedStreamFile::ReadIntoBuffer(int32_t count)
{
    // A callback that writes nothing leaves 0, which DirectRead treats as a failed read instead of
    // looping forever.
    int32_t read = 0;
    ScriptingMethodCall call;
    call.InitStatic(m_ReadCallback);
    call.arguments.AddArray(reinterpret_cast<ScriptingArrayPtr>(m_Buffer.Resolve()));
    call.arguments.AddInt(0);
    call.arguments.AddInt(count);
    call.arguments.AddObject(m_Stream.Resolve());
    call.arguments.AddIntPtr(&read);
    if (!InvokeCallback(call))
        return -1;
    // A stream answering more than it was asked for is not believed.
    return std::clamp(read, -1, count);
}

bool ManagedStreamFile::DirectRead(void* destination, size_t position, size_t size)
{
    // Subtracting only after the position check avoids the overflow that position + size could
    // cause. For a length of 1000, position 998 with size 4 fails because only 2 bytes remain;
    // position 1000 with size 0 passes.
    if (!m_Open || position > m_Length || size > m_Length - position)
        return false;
    if (size == 0)
        return true;
    if (!Seek(static_cast<int64_t>(position)))
        return false;
    uint8_t* out = static_cast<uint8_t*>(destination);
    const auto buffer = reinterpret_cast<ScriptingArrayPtr>(m_Buffer.Resolve());
    // The stream may give less than asked, and each read continues where the last one ended: 20
    // bytes through a 7-byte buffer take at least three reads (7, 7, 6). On failure the
    // destination may already be partly filled.
    while (size > 0)
    {
        const int32_t read = ReadIntoBuffer(static_cast<int32_t>(std::min(size, m_BufferSize)));
        if (read <= 0)
            return false;
        // The count read is at most the smaller of the buffer size and the bytes left, so the copy
        // stays inside both blocks and size cannot wrap below zero.
        std::memcpy(out, ScriptingArrayElementPtr(buffer, 1, 0), static_cast<size_t>(read));
        out += read;
        size -= static_cast<size_t>(read);
    }
    return true;
}
