#pragma once
// Camera planes handed to the engine's scene logic by opaque id instead of by
// address: the sender registers a counted buffer and sends its id; a reader
// takes it once, with its size checked. A sender that has a newer frame
// releases the ids it sent before, so a plane is never read while it is
// rewritten and never after it is freed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using VideoFrameBufferBytes = std::shared_ptr<const std::vector<uint8_t>>;

// A new id, above 0; the registry holds a reference to the bytes until the id is taken or released.
uint64_t RegisterVideoFrameBuffer(VideoFrameBufferBytes bytes);
void ReleaseVideoFrameBuffer(uint64_t id);
// Bytes under the id; 0 for an unknown id.
size_t VideoFrameBufferSize(uint64_t id);
// Whether anything but the sender's reference still holds its bytes: a registered
// id or a reader. Readers give their reference back under the registry's lock,
// which this takes too, so after a false answer every reader's copy is over and
// the sender may rewrite the bytes.
bool IsVideoFrameBufferShared(const std::shared_ptr<std::vector<uint8_t>>& bytes);
size_t RegisteredVideoFrameBufferCount();

// For the managed reader: copies exactly `count` bytes of the buffer and drops
// the id. False, copying nothing, for an unknown id or a count beyond its size.
extern "C" bool TakeVideoFrameBuffer(uint64_t id, uint8_t* destination, size_t count);
