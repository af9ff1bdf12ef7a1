#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <barrier>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/Cryptography.h"
#include "sdk/runtime/corlib/IO.h"
#include "sdk/runtime/corlib/Reflection.h"
#include "sdk/runtime/corlib/StackQueue.h"
#include "sdk/runtime/corlib/Stopwatch.h"
#include "sdk/runtime/corlib/StringComparer.h"
#include "sdk/runtime/corlib/Text.h"
#include "sdk/tests/ChildRefusingLargeBlocks.h"

namespace {

using System::Text::Encoding;

rt::Array<uint8_t> Bytes(const std::string& bytes) {
  auto array = rt::Array<uint8_t>::New(static_cast<int64_t>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), array.begin());
  return array;
}

std::string AsString(rt::Array<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string Hex(rt::Array<uint8_t> bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : std::string(bytes.begin(), bytes.end())) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

// The class of the exception the body raised, or null.
rt::Class* Raised(auto&& body) {
  System::Object* cell = nullptr;
  rt::CatchInto(&cell, body);
  return cell ? brelt_object_get_class(cell) : nullptr;
}

TEST(Encodings, EncodeAndDecodeEachWayWithTheirReplacements) {
  System::String* text = System::String::FromUtf16(u"h\u00e9\U0001F600!");
  struct Case {
    Encoding* encoding;
    std::string bytes;
  } cases[] = {
      {Encoding::get_UTF8(), "h\xC3\xA9\xF0\x9F\x98\x80!"},
      {Encoding::get_ASCII(), "h?" "?!"},  // the surrogate pair is one character
      {Encoding::get_Unicode(), std::string("h\0\xE9\0\x3D\xD8\x00\xDE!\0", 10)},
  };
  for (const Case& c : cases) {
    std::string name = c.encoding->get_WebName()->ToUtf8();
    EXPECT_EQ(AsString(c.encoding->GetBytes(text)), c.bytes) << name;
    EXPECT_EQ(c.encoding->GetByteCount(text), static_cast<int32_t>(c.bytes.size())) << name;
    if (c.encoding != Encoding::get_ASCII()) {
      EXPECT_EQ(c.encoding->GetString(Bytes(c.bytes))->View(), text->View()) << name;
    }
  }
  // Malformed input decodes to U+FFFD (UTF-8, a dangling UTF-16 half) or '?' (ASCII).
  EXPECT_EQ(Encoding::get_UTF8()->GetString(Bytes("a\xFF" "b"))->View(), u"a\uFFFDb");
  EXPECT_EQ(Encoding::get_ASCII()->GetString(Bytes("a\xC3\xA9"))->View(), u"a??");
  EXPECT_EQ(Encoding::get_Unicode()->GetString(Bytes(std::string("a\0b", 3)))->View(), u"a\uFFFD");
  EXPECT_EQ(Encoding::get_UTF8()->GetString(Bytes("xhiy"), 1, 2)->View(), u"hi");
  EXPECT_EQ(Raised([] { Encoding::get_UTF8()->GetString(Bytes("abc"), 2, 2); }),
            System::ArgumentOutOfRangeException::StaticClass());
  EXPECT_EQ(Raised([] { Encoding::get_UTF8()->GetBytes(nullptr); }), System::ArgumentNullException::StaticClass());
}

// Every shape a character can take, each counted as encoding it would measure.
TEST(Encodings, CountWhatTheyWouldEncode) {
  const std::u16string texts[] = {
      u"",
      u"plain",
      u"\u007f\u0080\u07ff\u0800\uffff",
      u"\U0001F600\U00010000\U0010FFFF",
      std::u16string(u"a\xD83D" "b", 3),         // a high half followed by no low half
      std::u16string(u"\xDE00" "a\xDE00", 3),   // low halves standing alone
      std::u16string(u"x\xD83D", 2),            // a high half at the very end
      std::u16string(u"\xD83D\xD83D\xDE00", 3), // a lone high half, then a pair
  };
  for (Encoding* encoding : {Encoding::get_UTF8(), Encoding::get_ASCII(), Encoding::get_Unicode()}) {
    for (const std::u16string& text : texts) {
      System::String* string = System::String::FromUtf16(text);
      EXPECT_EQ(encoding->GetByteCount(string), encoding->GetBytes(string).Length())
          << encoding->get_WebName()->ToUtf8() << " " << string->ToUtf8();
    }
  }
  EXPECT_EQ(Raised([] { Encoding::get_UTF8()->GetByteCount(nullptr); }), System::ArgumentNullException::StaticClass());
}

// `length` copies of one character, readable but costing one small block of memory:
// that block mapped again and again over a long reserved range.
class RepeatedText {
 public:
  RepeatedText(char16_t c, size_t length) : length_(length) {
    constexpr size_t kBlock = 1 << 20;
    int fd = memfd_create("repeated-text", 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, kBlock), 0);
    void* block = mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    EXPECT_NE(block, MAP_FAILED);
    std::fill_n(static_cast<char16_t*>(block), kBlock / sizeof(char16_t), c);
    munmap(block, kBlock);
    size_ = (length * sizeof(char16_t) + kBlock - 1) / kBlock * kBlock;
    base_ = static_cast<char*>(mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    EXPECT_NE(base_, MAP_FAILED);
    for (size_t offset = 0; offset < size_; offset += kBlock) {
      EXPECT_NE(mmap(base_ + offset, kBlock, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0), MAP_FAILED);
    }
    close(fd);
  }
  ~RepeatedText() { munmap(base_, size_); }
  std::u16string_view View() const { return {reinterpret_cast<const char16_t*>(base_), length_}; }

 private:
  size_t length_;
  size_t size_ = 0;
  char* base_ = nullptr;
};

// Text whose encoding would pass INT32_MAX bytes raises OverflowException rather than
// giving a wrapped, negative count; just below, the count is exact.
TEST(Encodings, CountNearTheWidthOfTheirAnswer) {
  const struct {
    Encoding::Kind kind;
    char16_t character;
    size_t length;
    int64_t count;  // -1: OverflowException
  } cases[] = {
      {Encoding::kUtf16, u'a', size_t{1} << 30, -1},
      {Encoding::kUtf16, u'a', (size_t{1} << 30) - 1, INT32_MAX - 1},
      {Encoding::kUtf16, u'a', size_t{3} << 30, -1},
  };
  for (const auto& c : cases) {
    RepeatedText text(c.character, c.length);
    int64_t count = -2;
    System::Object* cell = nullptr;
    rt::CatchInto(&cell, [&] { count = Encoding::ByteCount(c.kind, text.View()); });
    if (c.count < 0) {
      ASSERT_NE(cell, nullptr) << c.kind << " " << c.length << " gave " << count;
      EXPECT_EQ(brelt_object_get_class(cell), System::OverflowException::StaticClass()) << c.kind << " " << c.length;
    } else {
      EXPECT_EQ(cell, nullptr) << c.kind << " " << c.length;
      EXPECT_EQ(count, c.count) << c.kind << " " << c.length;
    }
  }
}

// Text whose encoding passes the array length limit is refused from its count: the
// encoded bytes, gigabytes of them, are never built only to be thrown away.
TEST(Encodings, RefuseBytesPastTheLimitBeforeEncodingThem) {
  ExpectInChildRefusingBlocksAbove(64, [] {
    // 2^30 characters are 2 GB in UTF-16; the count alone shows it, without a scan.
    System::String* text = System::String::Allocate(1 << 30);
    return Raised([&] { Encoding::get_Unicode()->GetBytes(text); }) == System::OverflowException::StaticClass();
  });
}

// Long text is encoded and decoded in managed memory only: a native copy the allocator
// refuses would end the process, where the heap's refusal is an exception.
TEST(Encodings, LongTextIsConvertedWithoutANativeCopy) {
  ExpectInChildRefusingBlocksAbove(16, [] {
    constexpr int32_t kUnits = 1 << 23;  // 16 MB in UTF-16
    System::String* text = System::String::Allocate(kUnits);
    std::fill_n(text->MutableChars(), kUnits, u'a');
    auto bytes = rt::Array<uint8_t>::New(kUnits);
    std::fill(bytes.begin(), bytes.end(), uint8_t{'a'});
    const struct {
      Encoding* encoding;
      int32_t byteCount;
      uint8_t lastByte;
      int32_t decodedLength;
      char16_t decodedFirst;
    } kCases[] = {
        {Encoding::get_Unicode(), 2 * kUnits, 0, kUnits / 2, u'\u6161'},
        {Encoding::get_ASCII(), kUnits, 'a', kUnits, u'a'},
        {Encoding::get_UTF8(), kUnits, 'a', kUnits, u'a'},
    };
    bool all = true;
    for (const auto& c : kCases) {
      bool made = false;
      System::Object* cell = nullptr;
      rt::CatchInto(&cell, [&] {
        rt::Array<uint8_t> encoded = c.encoding->GetBytes(text);
        System::String* decoded = c.encoding->GetString(bytes);
        made = encoded.Length() == c.byteCount && encoded[c.byteCount - 1] == c.lastByte &&
               decoded->Length() == c.decodedLength && decoded->Chars()[0] == c.decodedFirst;
      });
      if (!made) std::fprintf(stderr, "%s failed\n", c.encoding->get_WebName()->ToUtf8().c_str());
      all = all && made;
    }
    return all;
  });
}

TEST(Encodings, LookedUpByWebName) {
  for (const char* name : {"utf-8", "UTF-8", "utf8"}) EXPECT_EQ(Encoding::GetEncoding(System::String::FromUtf8(name)), Encoding::get_UTF8()) << name;
  EXPECT_EQ(Encoding::GetEncoding(System::String::FromUtf8("us-ascii")), Encoding::get_ASCII());
  EXPECT_EQ(Encoding::GetEncoding(System::String::FromUtf8("utf-16")), Encoding::get_Unicode());
  EXPECT_EQ(Encoding::get_UTF8()->get_CodePage(), 65001);
  EXPECT_EQ(Raised([] { Encoding::GetEncoding(System::String::FromUtf8("koi8-r")); }),
            System::ArgumentException::StaticClass());
}

// Whether threads that ask for each shared encoding and comparer at the same moment
// all get one object: 0 when they do, 1 when one was handed out twice.
int AskForSharedInstancesAtOnce() {
  using Getter = System::Object* (*)();
  constexpr Getter kGetters[] = {
      []() -> System::Object* { return Encoding::get_UTF8(); },
      []() -> System::Object* { return Encoding::get_ASCII(); },
      []() -> System::Object* { return Encoding::get_Unicode(); },
      []() -> System::Object* { return System::StringComparer::get_Ordinal(); },
      []() -> System::Object* { return System::StringComparer::get_OrdinalIgnoreCase(); },
  };
  constexpr size_t kThreads = 8;
  std::array<std::array<System::Object*, std::size(kGetters)>, kThreads> seen{};
  std::barrier together(kThreads);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (size_t g = 0; g < std::size(kGetters); ++g) {
        together.arrive_and_wait();
        seen[t][g] = kGetters[g]();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  int status = 0;
  for (size_t g = 0; g < std::size(kGetters); ++g) {
    for (size_t t = 1; t < kThreads; ++t) {
      if (seen[t][g] != seen[0][g]) {
        std::fprintf(stderr, "shared instance %zu was handed out twice\n", g);
        status = 1;
        break;
      }
    }
  }
  return status;
}

// The shared encodings and comparers are one object each, also for threads that ask
// for one at the same moment. A fresh process, so that those threads make them.
TEST(SharedInstancesDeathTest, ThreadsAskingAtOnceGetTheSameObject) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(AskForSharedInstancesAtOnce()), testing::ExitedWithCode(0), "");
}

TEST(HashAlgorithms, ComputeTheirPublishedDigests) {
  using namespace System::Security::Cryptography;
  struct Case {
    HashAlgorithm* algorithm;
    int32_t bits;
    const char* abc;
  } cases[] = {
      {MD5::Create(), 128, "900150983cd24fb0d6963f7d28e17f72"},
      {SHA1::Create(), 160, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {SHA256::Create(), 256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.algorithm->get_HashSize(), c.bits);
    EXPECT_EQ(Hex(c.algorithm->ComputeHash(Bytes("abc"))), c.abc) << c.bits;
    // A second computation starts afresh; a slice hashes only its bytes.
    EXPECT_EQ(Hex(c.algorithm->ComputeHash(Bytes("xxabcyy"), 2, 3)), c.abc) << c.bits;
    EXPECT_EQ(Hex(c.algorithm->get_Hash()), c.abc);
    // What Create returns is of a concrete class, and one made from that class
    // by reflection digests as the same algorithm.
    rt::Class* klass = c.algorithm->GetClass();
    EXPECT_EQ(klass->flags & rt::kTypeAbstract, 0u) << c.bits;
    System::Object* raised = nullptr;
    System::Object* made = nullptr;
    EXPECT_TRUE(rt::CatchInto(&raised, [&] { made = System::Type::Of(klass)->CreateInstance(); })) << c.bits;
    ASSERT_TRUE(made && rt::IsInstanceOf(made, HashAlgorithm::StaticClass())) << c.bits;
    auto* twin = static_cast<HashAlgorithm*>(made);
    EXPECT_EQ(twin->get_HashSize(), c.bits);
    EXPECT_EQ(Hex(twin->ComputeHash(Bytes("abc"))), c.abc) << c.bits;
  }
  EXPECT_EQ(Hex(SHA256::Create()->ComputeHash(Bytes(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Raised([] { SHA1::Create()->ComputeHash(Bytes("abc"), 2, 2); }), System::ArgumentException::StaticClass());
  EXPECT_EQ(Raised([] { SHA1::Create()->ComputeHash(nullptr); }), System::ArgumentNullException::StaticClass());
}

TEST(StackAndQueue, KeepTheirOrderAcrossGrowthAndWrapAround) {
  using namespace System::Collections::Generic;
  auto* stack = rt::New<Stack<int32_t>>();
  auto* queue = rt::New<Queue<int32_t>>();
  // Interleaved so the queue's ring wraps before it grows.
  for (int32_t i = 0; i < 3; ++i) queue->Enqueue(i);
  EXPECT_EQ(queue->Dequeue(), 0);
  EXPECT_EQ(queue->Dequeue(), 1);
  for (int32_t i = 3; i < 20; ++i) queue->Enqueue(i);
  for (int32_t i = 0; i < 20; ++i) stack->Push(i);
  EXPECT_EQ(stack->get_Count(), 20);
  EXPECT_EQ(queue->get_Count(), 18);
  EXPECT_TRUE(stack->Contains(7));
  for (int32_t i = 19; i >= 0; --i) EXPECT_EQ(stack->Pop(), i);
  for (int32_t i = 2; i < 20; ++i) EXPECT_EQ(queue->Dequeue(), i);
  EXPECT_EQ(Raised([&] { stack->Pop(); }), System::InvalidOperationException::StaticClass());
  EXPECT_EQ(Raised([&] { queue->Peek(); }), System::InvalidOperationException::StaticClass());
  queue->Enqueue(5);
  queue->Clear();
  EXPECT_EQ(queue->get_Count(), 0);
  queue->Enqueue(6);
  EXPECT_EQ(queue->Peek(), 6);
  EXPECT_EQ(brelt_class_from_name(brelt_get_corlib(), "System.Collections.Generic", "Queue`1[System.Object]"),
            Queue<System::Object*>::StaticClass());
}

TEST(StackAndQueue, StackFindsAnEqualStringThatIsAnotherObject) {
  using namespace System::Collections::Generic;
  auto* stack = rt::New<Stack<System::Object*>>();
  stack->Push(System::String::FromUtf8("ready"));
  EXPECT_TRUE(stack->Contains(System::String::FromUtf8("ready")));
  EXPECT_FALSE(stack->Contains(System::String::FromUtf8("done")));
  EXPECT_FALSE(stack->Contains(nullptr));
}

TEST(MemoryStream, SeeksWithinRangeAndRefusesPositionsOutsideIt) {
  struct Case {
    int64_t offset;
    int32_t origin;
    int64_t position;     // where the stream stands after the seek
    rt::Class* refusal;   // or the exception raised instead
  };
  const Case cases[] = {
      {3, 0, 3, nullptr},
      {-1, 1, 2, nullptr},  // from the position 3 of the case before
      {0, 2, 5, nullptr},
      {-6, 2, 5, System::ArgumentException::StaticClass()},
      {INT64_MAX, 1, 5, System::ArgumentOutOfRangeException::StaticClass()},
      {INT64_MAX - 2, 2, 5, System::ArgumentOutOfRangeException::StaticClass()},
      {0, 3, 5, System::ArgumentException::StaticClass()},
  };
  auto* stream = rt::New<System::IO::MemoryStream>(Bytes("abcde"));
  for (const Case& c : cases) {
    System::Object* cell = nullptr;
    bool moved = rt::CatchInto(&cell, [&] { EXPECT_EQ(stream->Seek(c.offset, c.origin), c.position); });
    rt::Class* raised = moved ? nullptr : cell->GetClass();
    EXPECT_EQ(raised, c.refusal) << c.offset << " from " << c.origin;
    EXPECT_EQ(stream->_position, c.position) << c.offset << " from " << c.origin;
  }
}

// The array read into may be the stream's own, the two ranges overlapping either way.
TEST(MemoryStream, ReadsIntoItsOwnBufferAsIfThroughACopy) {
  struct Case {
    int32_t from;    // where the stream stands
    int32_t offset;  // where the bytes go in the same array
    int32_t count;
    const char* after;
  };
  const Case cases[] = {
      {0, 2, 4, "ababcd"},
      {2, 0, 4, "cdefef"},
      {1, 1, 5, "abcdef"},
  };
  for (const Case& c : cases) {
    rt::Array<uint8_t> bytes = Bytes("abcdef");
    auto* stream = rt::New<System::IO::MemoryStream>(bytes);
    stream->Seek(c.from, 0);
    EXPECT_EQ(stream->Read(bytes, c.offset, c.count), c.count) << c.after;
    EXPECT_EQ(AsString(bytes), c.after);
    EXPECT_EQ(stream->_position, c.from + c.count) << c.after;
  }
}

TEST(Stopwatch, AccumulatesWhileRunningOnly) {
  using System::Diagnostics::Stopwatch;
  Stopwatch* stopwatch = rt::New<Stopwatch>();
  EXPECT_EQ(stopwatch->get_ElapsedTicks(), 0);
  stopwatch->Start();
  EXPECT_TRUE(stopwatch->get_IsRunning());
  int64_t before = Stopwatch::GetTimestamp();
  while (Stopwatch::GetTimestamp() == before) {
  }
  stopwatch->Stop();
  int64_t stopped = stopwatch->get_ElapsedTicks();
  EXPECT_GT(stopped, 0);
  EXPECT_EQ(stopwatch->get_ElapsedTicks(), stopped);  // frozen while stopped
  stopwatch->Start();
  stopwatch->Stop();
  EXPECT_GE(stopwatch->get_ElapsedTicks(), stopped);  // resumes, never restarts
  stopwatch->Reset();
  EXPECT_EQ(stopwatch->get_ElapsedTicks(), 0);
  EXPECT_FALSE(stopwatch->get_IsRunning());
  EXPECT_TRUE(Stopwatch::StartNew()->get_IsRunning());
}

}  // namespace
