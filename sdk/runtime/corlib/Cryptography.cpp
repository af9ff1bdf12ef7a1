/*
 * Runs hashing through a fixed template: ComputeHash checks its range, resets the object, feeds
 * HashCore, then keeps and returns what HashFinal yields. BufferedDigest fills in those steps by
 * gathering bytes in a growing array and digesting them in one pass at the end. Which digest runs
 * depends only on HashSizeValue, so the constructor that sets it has to run before any hashing.
 * The RT_REFLECT blocks describe the classes to the runtime's reflection.
 */
#include "sdk/runtime/corlib/Cryptography.h"

#include <algorithm>

#include "sdk/runtime/Hashing.h"
#include "sdk/runtime/corlib/Primitives.h"

namespace System::Security::Cryptography {
namespace {

// Runs _ctor by hand after rt::New, because that is where the concrete classes set HashSizeValue;
// skipping it would leave KindOf without the size it selects on.
template <class T>
T* CreateDigest() {
  T* algorithm = rt::New<T>();
  algorithm->_ctor();
  return algorithm;
}

// Chooses the digest by its size in bits: 160 gives SHA-1, for example. 256 has no case of its own
// and takes the default, as does any size other than 128 and 160.
rt::DigestKind KindOf(BufferedDigest* digest) {
  switch (digest->HashSizeValue) {
    case 128: return rt::DigestKind::kMd5;
    case 160: return rt::DigestKind::kSha1;
    default: return rt::DigestKind::kSha256;
  }
}

}  // namespace

rt::Array<uint8_t> HashAlgorithm::ComputeHash(rt::Array<uint8_t> buffer) {
  if (!buffer) rt::ThrowArgumentNull("buffer");
  return ComputeHash(buffer, 0, buffer.Length());
}

// The template method behind both overloads. A subclass changes the result through Initialize,
// HashCore and HashFinal, which are called here in that order.
rt::Array<uint8_t> HashAlgorithm::ComputeHash(rt::Array<uint8_t> buffer, int32_t offset, int32_t count) {
  if (!buffer) rt::ThrowArgumentNull("buffer");
  if (offset < 0) rt::ThrowArgumentOutOfRange("offset");
  // Subtracting offset rather than adding it to count keeps the test from overflowing. With length
  // 8 and offset 6, a count of 3 exceeds the 2 bytes left and is refused; with offset 10 the
  // difference is -2, so even count 0 fails. Offset 8 with count 0 passes and hashes nothing.
  if (count < 0 || count > buffer.Length() - offset) rt::ThrowArgumentException("Offset and length were out of bounds.", "count");
  // Drops bytes fed earlier through direct HashCore calls, or left behind by a run that threw
  // before its closing Initialize.
  Initialize();
  HashCore(buffer, offset, count);
  HashValue = HashFinal();
  // Taken before the second Initialize, since an override of it may reset HashValue.
  rt::Array<uint8_t> result = HashValue;
  Initialize();
  return result;
}

void HashAlgorithm::HashCore(rt::Array<uint8_t>, int32_t, int32_t) { rt::ThrowNotSupported("HashCore"); }

rt::Array<uint8_t> HashAlgorithm::HashFinal() { rt::ThrowNotSupported("HashFinal"); }

// Appends to _buffer, so one message may arrive in several calls. The range is not checked here;
// ComputeHash has done that for its own calls.
void BufferedDigest::HashCore(rt::Array<uint8_t> array, int32_t start, int32_t size) {
  int32_t capacity = _buffer ? _buffer.Length() : 0;
  // The sum is made in 64 bits so that two large int32_t values cannot wrap and hide the need to
  // grow. With capacity 64, length 60 and size 10, 70 exceeds 64 and GrownLength receives 128 and
  // 70.
  if (int64_t{_length} + size > capacity) {
    auto grown = rt::Array<uint8_t>::New(rt::GrownLength(int64_t{capacity} * 2, int64_t{_length} + size));
    // On the first growth there is no old buffer to copy from, and _length is 0.
    if (_length) std::copy(_buffer.begin(), _buffer.begin() + _length, grown.begin());
    _buffer = grown;
  }
  std::copy(array.begin() + start, array.begin() + start + size, _buffer.begin() + _length);
  _length += size;
}

// Leaves _length alone, so the gathered bytes stay until Initialize and a second call digests the
// same message again.
rt::Array<uint8_t> BufferedDigest::HashFinal() {
  rt::DigestKind kind = KindOf(this);
  rt::Digest digest(kind);
  // With no bytes fed, _buffer may still be null; the digest is then finished without an update,
  // giving the hash of the empty message.
  if (_length) digest.Update(_buffer.begin(), static_cast<size_t>(_length));
  auto result = rt::Array<uint8_t>::New(static_cast<int64_t>(rt::DigestSize(kind)));
  digest.Finish(result.begin());
  return result;
}

MD5* MD5::Create() { return CreateDigest<MD5CryptoServiceProvider>(); }
SHA1* SHA1::Create() { return CreateDigest<SHA1CryptoServiceProvider>(); }
SHA256* SHA256::Create() { return CreateDigest<SHA256Managed>(); }

}  // namespace System::Security::Cryptography

namespace {
constexpr const char* kNamespace = "System.Security.Cryptography";
}  // namespace

RT_REFLECT(System::Security::Cryptography::HashAlgorithm) {
  using System::Security::Cryptography::HashAlgorithm;
  b.Describe(kNamespace, "HashAlgorithm", rt::gCorlibImage, rt::kTypePublic | rt::kTypeAbstract);
  b.Field("HashSizeValue", &HashAlgorithm::HashSizeValue, rt::kFieldFamily);
  b.Field("HashValue", &HashAlgorithm::HashValue, rt::kFieldFamily);
  // The cast selects the one-argument overload, as the address of an overloaded method is
  // ambiguous without it. The three-argument form is not registered here.
  b.Method("ComputeHash", static_cast<rt::Array<uint8_t> (HashAlgorithm::*)(rt::Array<uint8_t>)>(&HashAlgorithm::ComputeHash));
  b.Method("get_HashSize", &HashAlgorithm::get_HashSize);
  b.Method("get_Hash", &HashAlgorithm::get_Hash);
}

RT_REFLECT(System::Security::Cryptography::BufferedDigest) {
  using System::Security::Cryptography::BufferedDigest;
  // Described without kTypePublic, unlike the other classes here.
  b.Describe(kNamespace, "BufferedDigest", rt::gCorlibImage, rt::kTypeAbstract);
  b.Field("_buffer", &BufferedDigest::_buffer, rt::kFieldPrivate);
  b.Field("_length", &BufferedDigest::_length, rt::kFieldPrivate);
}

// Abstract, as a blank one would not know its algorithm; the concrete classes below
// set it in their constructor.
RT_REFLECT(System::Security::Cryptography::MD5) {
  using System::Security::Cryptography::MD5;
  b.Describe(kNamespace, "MD5", rt::gCorlibImage, rt::kTypePublic | rt::kTypeAbstract);
  b.Method("Create", &MD5::Create);
}

RT_REFLECT(System::Security::Cryptography::SHA1) {
  using System::Security::Cryptography::SHA1;
  b.Describe(kNamespace, "SHA1", rt::gCorlibImage, rt::kTypePublic | rt::kTypeAbstract);
  b.Method("Create", &SHA1::Create);
}

RT_REFLECT(System::Security::Cryptography::SHA256) {
  using System::Security::Cryptography::SHA256;
  b.Describe(kNamespace, "SHA256", rt::gCorlibImage, rt::kTypePublic | rt::kTypeAbstract);
  b.Method("Create", &SHA256::Create);
}

RT_REFLECT(System::Security::Cryptography::MD5CryptoServiceProvider) {
  using System::Security::Cryptography::MD5CryptoServiceProvider;
  b.Describe(kNamespace, "MD5CryptoServiceProvider", rt::gCorlibImage, rt::kTypePublic | rt::kTypeSealed);
  // Registered so that an instance made through reflection can run the same _ctor that
  // CreateDigest calls, and so get its digest size.
  b.Ctor(&MD5CryptoServiceProvider::_ctor);
}

RT_REFLECT(System::Security::Cryptography::SHA1CryptoServiceProvider) {
  using System::Security::Cryptography::SHA1CryptoServiceProvider;
  b.Describe(kNamespace, "SHA1CryptoServiceProvider", rt::gCorlibImage, rt::kTypePublic | rt::kTypeSealed);
  b.Ctor(&SHA1CryptoServiceProvider::_ctor);
}

RT_REFLECT(System::Security::Cryptography::SHA256Managed) {
  using System::Security::Cryptography::SHA256Managed;
  b.Describe(kNamespace, "SHA256Managed", rt::gCorlibImage, rt::kTypePublic | rt::kTypeSealed);
  b.Ctor(&SHA256Managed::_ctor);
}
