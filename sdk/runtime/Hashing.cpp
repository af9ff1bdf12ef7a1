/*
 * Computes MD5, SHA-1 and SHA-256 digests by building the matching mbed TLS context inside the
 * byte buffer of a Digest. The kind fixed at construction tells the later methods which context
 * type those bytes hold. The constructor starts the hash, Update may follow repeatedly, Finish
 * ends it and the destructor frees the context. HexDigest runs that whole sequence over one block
 * of memory.
 */
#include "sdk/runtime/Hashing.h"

#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>

#include <new>

namespace rt {

// 256 is the size of Digest's state_, so the two must change together; a larger context stops the
// build instead of overrunning the buffer.
static_assert(sizeof(mbedtls_md5_context) <= 256 && sizeof(mbedtls_sha1_context) <= 256 &&
              sizeof(mbedtls_sha256_context) <= 256);

size_t DigestSize(DigestKind kind) {
  switch (kind) {
    case DigestKind::kMd5: return 16;
    case DigestKind::kSha1: return 20;
    case DigestKind::kSha256: return 32;
  }
  return 0;
}

Digest::Digest(DigestKind kind) : kind_(kind) {
  switch (kind_) {
    case DigestKind::kMd5: {
      auto* context = ::new (state_) mbedtls_md5_context;
      mbedtls_md5_init(context);
      mbedtls_md5_starts_ret(context);
      break;
    }
    case DigestKind::kSha1: {
      auto* context = ::new (state_) mbedtls_sha1_context;
      mbedtls_sha1_init(context);
      mbedtls_sha1_starts_ret(context);
      break;
    }
    case DigestKind::kSha256: {
      auto* context = ::new (state_) mbedtls_sha256_context;
      mbedtls_sha256_init(context);
      // The 0 selects SHA-256; 1 would select SHA-224.
      mbedtls_sha256_starts_ret(context, 0);
      break;
    }
  }
}

Digest::~Digest() {
  switch (kind_) {
    case DigestKind::kMd5: mbedtls_md5_free(reinterpret_cast<mbedtls_md5_context*>(state_)); break;
    case DigestKind::kSha1: mbedtls_sha1_free(reinterpret_cast<mbedtls_sha1_context*>(state_)); break;
    case DigestKind::kSha256: mbedtls_sha256_free(reinterpret_cast<mbedtls_sha256_context*>(state_)); break;
  }
}

void Digest::Update(const void* data, size_t size) {
  auto* bytes = static_cast<const unsigned char*>(data);
  switch (kind_) {
    case DigestKind::kMd5: mbedtls_md5_update_ret(reinterpret_cast<mbedtls_md5_context*>(state_), bytes, size); break;
    case DigestKind::kSha1: mbedtls_sha1_update_ret(reinterpret_cast<mbedtls_sha1_context*>(state_), bytes, size); break;
    case DigestKind::kSha256:
      mbedtls_sha256_update_ret(reinterpret_cast<mbedtls_sha256_context*>(state_), bytes, size);
      break;
  }
}

// No length is passed, so `out` must have room for DigestSize(kind_) bytes.
void Digest::Finish(uint8_t* out) {
  switch (kind_) {
    case DigestKind::kMd5: mbedtls_md5_finish_ret(reinterpret_cast<mbedtls_md5_context*>(state_), out); break;
    case DigestKind::kSha1: mbedtls_sha1_finish_ret(reinterpret_cast<mbedtls_sha1_context*>(state_), out); break;
    case DigestKind::kSha256: mbedtls_sha256_finish_ret(reinterpret_cast<mbedtls_sha256_context*>(state_), out); break;
  }
}

std::string HexDigest(DigestKind kind, const void* data, size_t size) {
  // Sized for the longest digest; a shorter one leaves the tail unset, so the loop stops at
  // DigestSize(kind).
  uint8_t digest[32];
  Digest hasher(kind);
  hasher.Update(data, size);
  hasher.Finish(digest);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < DigestSize(kind); ++i) {
    // High half first: byte 0x0A becomes "0a", keeping its leading zero.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace rt
