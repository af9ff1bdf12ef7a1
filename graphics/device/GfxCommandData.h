#pragma once
// Data blocks inside the render-thread command stream: copied in place when
// they fit the stream's inline limit, otherwise streamed in pieces of at most
// 4,096 bytes that the reader consumes while the writer still copies.

#include <cstddef>
#include <cstdint>
#include <vector>

class ThreadedStreamBuffer;
template<typename T>
class dynamic_array;
struct GfxViewDataArrays;
struct GfxViewDataItem;

// A streamed block carries a 32-bit length: false, with an error naming
// `operation`, for a block the stream would deliver short. Asked before the
// command is begun, so a refused command leaves nothing in the stream.
bool CanSendGfxDataBlock(uint64_t size, const char* operation);
// Writer side; commits, so the reader may start on the block at once.
void WriteGfxDataBlock(ThreadedStreamBuffer& stream, const void* data, size_t size);
// Reader side; an inline block is returned in place, a streamed one is gathered
// into `scratch`. Valid until the reader releases the space or reuses `scratch`.
const void* ReadGfxDataBlock(ThreadedStreamBuffer& stream, size_t size, dynamic_array<unsigned char>& scratch);

// Names and paths: a u32 length counting the terminator, then the bytes with
// the terminator, padded to a multiple of 4. A null text is written empty; a
// text longer than the stream carries in one item is cut to what it carries.
void WriteGfxString(ThreadedStreamBuffer& stream, const char* text);
// In place; valid until the reader releases the space.
const char* ReadGfxString(ThreadedStreamBuffer& stream);

// GPU capture commands: a u32 capture kind, then, for any kind but 1 (the
// developer tools), the path as a string. The worker runs every such kind as a
// capture into a trace document, so writer and reader agree on the path for
// every kind.
void WriteGpuCaptureRecord(ThreadedStreamBuffer& stream, int32_t kind, const char* path);
// The path is null for kind 1; in place, valid until the reader releases the space.
int32_t ReadGpuCaptureRecord(ThreadedStreamBuffer& stream, const char** path);

// Plug-in events start with an a8 u64 callback address and a u32 event id.
void WritePluginEventHeader(ThreadedStreamBuffer& stream, uint64_t callback, int32_t eventId);
// Returns the callback address.
uint64_t ReadPluginEventHeader(ThreadedStreamBuffer& stream, int32_t& eventId);

// View data arrays: an a8 u64 item count, the 48-byte items one by one from a
// 16-byte boundary, an a8 u64 index count, the indices (in pieces that fit the
// stream) and three u32 values.
void WriteGfxViewDataArrays(ThreadedStreamBuffer& stream, const GfxViewDataArrays& arrays);
// Items and indices are gathered into the vectors, which `arrays` then points at.
void ReadGfxViewDataArrays(ThreadedStreamBuffer& stream, GfxViewDataArrays& arrays, std::vector<GfxViewDataItem>& items,
                           std::vector<uint32_t>& indices);
