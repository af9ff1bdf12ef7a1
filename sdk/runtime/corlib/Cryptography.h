#pragma once
// System.Security.Cryptography hash algorithms. HashAlgorithm is the base a custom
// checksum derives from (HashCore, HashFinal, Initialize); MD5, SHA1 and SHA256
// digest over mbed TLS the bytes given since the last Initialize.

#include "sdk/runtime/Array.h"
#include "sdk/runtime/Reflect.h"

namespace System::Security::Cryptography {

class HashAlgorithm : public Object {
  RT_CLASS(HashAlgorithm, Object)

 public:
  rt::Array<uint8_t> ComputeHash(rt::Array<uint8_t> buffer);
  rt::Array<uint8_t> ComputeHash(rt::Array<uint8_t> buffer, int32_t offset, int32_t count);
  int32_t get_HashSize() { return HashSizeValue; }
  rt::Array<uint8_t> get_Hash() { return HashValue; }

  virtual void Initialize() {}
  // Overridden by every algorithm; the base raises NotSupportedException.
  virtual void HashCore(rt::Array<uint8_t> array, int32_t start, int32_t size);
  virtual rt::Array<uint8_t> HashFinal();

  int32_t HashSizeValue;  // bits
  rt::Array<uint8_t> HashValue;
};

// The bytes fed since Initialize, digested at HashFinal.
class BufferedDigest : public HashAlgorithm {
  RT_CLASS(BufferedDigest, HashAlgorithm)

 public:
  void Initialize() override { _length = 0; }
  void HashCore(rt::Array<uint8_t> array, int32_t start, int32_t size) override;
  rt::Array<uint8_t> HashFinal() override;

  rt::Array<uint8_t> _buffer;
  int32_t _length;
};

class MD5 final : public BufferedDigest {
  RT_CLASS(MD5, BufferedDigest)

 public:
  static MD5* Create();
};

class SHA1 final : public BufferedDigest {
  RT_CLASS(SHA1, BufferedDigest)

 public:
  static SHA1* Create();
};

class SHA256 final : public BufferedDigest {
  RT_CLASS(SHA256, BufferedDigest)

 public:
  static SHA256* Create();
};

}  // namespace System::Security::Cryptography
