#pragma once
// System.IO.Stream and the in-memory MemoryStream: enough for native code that
// reads a managed stream (asset bundles loaded from a stream).

#include <cstdint>

#include "sdk/runtime/Array.h"

namespace System::IO {

// A stream that can do nothing: subclasses say what they can and do it.
class Stream : public Object {
  RT_CLASS(Stream, Object)

 public:
  virtual bool get_CanRead() { return false; }
  virtual bool get_CanSeek() { return false; }
  // Reads up to `count` bytes into buffer[offset..]; answers how many were read (0 at the end).
  virtual int32_t Read(rt::Array<uint8_t> buffer, int32_t offset, int32_t count);
  // Origin 0 from the start, 1 from the position, 2 from the end; answers the new position.
  virtual int64_t Seek(int64_t offset, int32_t origin);
  virtual int64_t get_Length();
};

// A read-only stream over a byte array.
class MemoryStream : public Stream {
  RT_CLASS(MemoryStream, Stream)

 public:
  void _ctor(rt::Array<uint8_t> buffer);
  bool get_CanRead() override { return true; }
  bool get_CanSeek() override { return true; }
  int32_t Read(rt::Array<uint8_t> buffer, int32_t offset, int32_t count) override;
  int64_t Seek(int64_t offset, int32_t origin) override;
  int64_t get_Length() override { return _length; }

  rt::Array<uint8_t> _buffer;
  int32_t _position;
  int32_t _length;
};

}  // namespace System::IO
