/*
 * Provides a stream base class whose reading, seeking and length throw, and a stream that reads
 * from a byte array. Read and Seek work together through _position, which may lie past _length;
 * the array and its length are set by the constructor.
 */
#include "sdk/runtime/corlib/IO.h"

#include <algorithm>
#include <cstring>

#include "sdk/runtime/corlib/Primitives.h"

namespace System::IO {

int32_t Stream::Read(rt::Array<uint8_t>, int32_t, int32_t) { rt::ThrowNotSupported("Stream does not support reading."); }

int64_t Stream::Seek(int64_t, int32_t) { rt::ThrowNotSupported("Stream does not support seeking."); }

int64_t Stream::get_Length() { rt::ThrowNotSupported("Stream does not support seeking."); }

void MemoryStream::_ctor(rt::Array<uint8_t> buffer) {
  if (!buffer) rt::ThrowArgumentNull("buffer");
  _buffer = buffer;
  _position = 0;
  _length = buffer.Length();
}

int32_t MemoryStream::Read(rt::Array<uint8_t> buffer, int32_t offset, int32_t count) {
  if (!buffer) rt::ThrowArgumentNull("buffer");
  if (offset < 0) rt::ThrowArgumentOutOfRange("offset");
  if (count < 0) rt::ThrowArgumentOutOfRange("count");
  // Subtracting cannot overflow as offset + count could, since both are known to be non-negative
  // by now. An offset past the end makes the left side negative and throws too.
  if (buffer.Length() - offset < count) rt::ThrowArgumentException("Offset and length were out of bounds.", "");
  // After a seek past the end the difference is negative. With length 5 and position 8 it becomes
  // 0, and Read returns 0 as at the end.
  const int32_t available = std::max(0, _length - _position);
  const int32_t read = std::min(count, available);
  // The array read into may be this stream's own.
  if (read > 0) std::memmove(buffer.begin() + offset, _buffer.begin() + _position, static_cast<size_t>(read));
  _position += read;
  return read;
}

// The origin is 0 for the start, 1 for the current position and 2 for the end: with length 10,
// offset -3 from the end gives 7.
int64_t MemoryStream::Seek(int64_t offset, int32_t origin) {
  int64_t base = 0;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = _position; break;
    case 2: base = _length; break;
    default: rt::ThrowArgumentException("Invalid seek origin.", "origin");
  }
  int64_t position;
  if (__builtin_add_overflow(base, offset, &position)) rt::ThrowArgumentOutOfRange("offset");
  if (position < 0) rt::ThrowArgumentException("An attempt was made to move the position before the beginning of the stream.", "offset");
  if (position > INT32_MAX) rt::ThrowArgumentOutOfRange("offset");
  // Stored only after all checks, so a failed seek leaves the position unchanged.
  _position = static_cast<int32_t>(position);
  return position;
}

}  // namespace System::IO

RT_REFLECT(System::IO::Stream) {
  using System::IO::Stream;
  b.Describe("System.IO", "Stream", rt::gCorlibImage, rt::kTypePublic | rt::kTypeAbstract);
  b.Method("get_CanRead", &Stream::get_CanRead, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("get_CanSeek", &Stream::get_CanSeek, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("Read", &Stream::Read, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("Seek", &Stream::Seek, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("get_Length", &Stream::get_Length, rt::kMethodPublic | rt::kMethodVirtual);
}

RT_REFLECT(System::IO::MemoryStream) {
  using System::IO::MemoryStream;
  b.Describe("System.IO", "MemoryStream", rt::gCorlibImage, rt::kTypePublic);
  b.Field("_buffer", &MemoryStream::_buffer, rt::kFieldPrivate);
  b.Field("_position", &MemoryStream::_position, rt::kFieldPrivate);
  b.Field("_length", &MemoryStream::_length, rt::kFieldPrivate);
  b.Ctor(&MemoryStream::_ctor);
}
