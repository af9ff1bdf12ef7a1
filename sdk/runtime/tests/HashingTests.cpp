/*
 * Checks the digest code in two ways. The one-call form is compared with known hex strings, and
 * the incremental form with itself, fed once whole and once in pieces, so the first test fixes the
 * values and the second shows that splitting the input does not change them.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/runtime/Hashing.h"

namespace {

using rt::DigestKind;

// Published vectors: RFC 1321 (MD5), FIPS 180 examples (SHA-1, SHA-256).
TEST(Digests, MatchPublishedVectors) {
  // Fills 15625 blocks of 64 bytes before padding, while the other inputs need at most two.
  const std::string million(1000000, 'a');
  struct Case {
    DigestKind kind;
    std::string input;
    const char* expected;
  } cases[] = {
      {DigestKind::kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {DigestKind::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {DigestKind::kMd5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {DigestKind::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestKind::kSha1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {DigestKind::kSha1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {DigestKind::kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {DigestKind::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestKind::kSha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {DigestKind::kSha256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // The label is cut to 16 characters so that a failure on the million-byte input does not print
    // all of it.
    EXPECT_EQ(rt::HexDigest(c.kind, c.input.data(), c.input.size()), c.expected) << c.input.substr(0, 16);
  }
}

TEST(Digests, PiecesHashLikeTheWhole) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  for (DigestKind kind : {DigestKind::kMd5, DigestKind::kSha1, DigestKind::kSha256}) {
    uint8_t whole[32];
    uint8_t pieces[32];
    rt::Digest one(kind);
    one.Update(text.data(), text.size());
    one.Finish(whole);
    rt::Digest split(kind);
    // The text has 43 bytes, so this makes six pieces of 7 and a last one of 1; the min keeps that
    // last piece from reading past the end.
    for (size_t at = 0; at < text.size(); at += 7) split.Update(text.data() + at, std::min<size_t>(7, text.size() - at));
    split.Finish(pieces);
    // Compares DigestSize bytes and no more: MD5 fills 16 of the 32 and SHA-1 20, and the rest of
    // both buffers is uninitialized.
    EXPECT_EQ(std::string(whole, whole + rt::DigestSize(kind)), std::string(pieces, pieces + rt::DigestSize(kind)));
  }
}

}  // namespace
