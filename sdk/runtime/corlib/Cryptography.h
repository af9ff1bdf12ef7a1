#pragma once
// System.Security.Cryptography hash algorithms. HashAlgorithm is the base a custom
// checksum derives from (HashCore, HashFinal, Initialize); MD5, SHA1 and SHA256
// digest over mbed TLS the bytes given since the last Initialize; they are abstract,
// and Create returns the concrete class of each.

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

class MD5 : public BufferedDigest {
  RT_CLASS(MD5, BufferedDigest)

 public:
  static MD5* Create();
};

class MD5CryptoServiceProvider final : public MD5 {
  RT_CLASS(MD5CryptoServiceProvider, MD5)

 public:
  void _ctor() { HashSizeValue = 128; }
};

class SHA1 : public BufferedDigest {
  RT_CLASS(SHA1, BufferedDigest)

 public:
  static SHA1* Create();
};

class SHA1CryptoServiceProvider final : public SHA1 {
  RT_CLASS(SHA1CryptoServiceProvider, SHA1)

 public:
  void _ctor() { HashSizeValue = 160; }
};

class SHA256 : public BufferedDigest {
  RT_CLASS(SHA256, BufferedDigest)

 public:
  static SHA256* Create();
};

class SHA256Managed final : public SHA256 {
  RT_CLASS(SHA256Managed, SHA256)

 public:
  void _ctor() { HashSizeValue = 256; }
};

}  // namespace System::Security::Cryptography
