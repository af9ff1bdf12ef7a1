#pragma once
// Message digests over mbed TLS, for the class library's hash algorithms and the
// assembly manifest check.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace rt {

enum class DigestKind { kMd5, kSha1, kSha256 };

// Bytes of a digest of the kind: 16, 20 or 32.
size_t DigestSize(DigestKind kind);

// Feeds data in pieces; Finish writes DigestSize(kind) bytes.
class Digest {
 public:
  explicit Digest(DigestKind kind);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void Update(const void* data, size_t size);
  void Finish(uint8_t* out);

 private:
  DigestKind kind_;
  alignas(16) unsigned char state_[256];
};

// Lower-case hex of the digest of `data`.
std::string HexDigest(DigestKind kind, const void* data, size_t size);

}  // namespace rt
