/*
 * Checks that a text manifest describing an image compiled into this program loads as an Assembly,
 * and that altered manifests are refused with a particular exception and message. The fixture
 * writes a good manifest for the test image; the refusal cases are mostly that text with one edit.
 * The last two tests cover the image hash the manifest carries: it is repeatable, differs between
 * images, and is not changed by delegate classes created at run time.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "sdk/runtime/AssemblyManifest.h"
#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/Assembly.h"
#include "sdk/runtime/corlib/Delegate.h"
#include "sdk/runtime/corlib/Reflection.h"
#include "sdk/runtime/tests/TestClasses.h"

namespace {

using System::Reflection::Assembly;

rt::Array<uint8_t> Bytes(const std::string& text) {
  auto bytes = rt::Array<uint8_t>::New(static_cast<int64_t>(text.size()));
  std::copy(text.begin(), text.end(), bytes.begin());
  return bytes;
}

// Replaces the first occurrence only and returns the text unchanged when `from` is absent. A
// refusal case whose pattern no longer matches the manifest would therefore load normally and fail
// its expectation, rather than pass unnoticed.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

class AssemblyLoad : public testing::Test {
 protected:
  // Runs once, before any fixture of this suite is constructed, so the runtime is up by the time
  // `manifest_` is initialized. That member is written anew for each test.
  static void SetUpTestSuite() { brelt_init("BRELT Root Domain"); }
  std::string manifest_ = rt::WriteAssemblyManifest(&Tests::gTestImage);
};

TEST_F(AssemblyLoad, AManifestOfACompiledInImageLoadsItsClasses) {
  // rfind with start position 0 can match only at the beginning, so this pins the header, the key
  // order and the start of the hash line without fixing the hash itself.
  EXPECT_EQ(manifest_.rfind("BRELT-ASSEMBLY-MANIFEST 1\nname: RuntimeTests\nversion: 1.0.0.0\nsha256: ", 0), 0u);
  Assembly* assembly = Assembly::Load(Bytes(manifest_));
  ASSERT_NE(assembly, nullptr);
  EXPECT_EQ(assembly->GetImage(), &Tests::gTestImage);
  EXPECT_EQ(assembly->get_FullName()->ToUtf8(), "RuntimeTests, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null");
  System::Type* node = assembly->GetType(System::String::FromUtf8("Tests.Node"));
  ASSERT_NE(node, nullptr);
  // Compares class pointers: the loaded assembly must lead to the very class the compiled code
  // uses, not to an equal description of it.
  EXPECT_EQ(node->RuntimeClass(), Tests::Node::StaticClass());
  EXPECT_EQ(assembly->GetType(System::String::FromUtf8("Tests.Missing")), nullptr);
  // Windows line ends are accepted.
  std::string crlf;
  for (char c : manifest_) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_NE(Assembly::Load(Bytes(crlf)), nullptr);
}

TEST_F(AssemblyLoad, RefusesWhatDoesNotNameThisProgramsImage) {
  std::string hash = rt::ImageHash(&Tests::gTestImage);
  std::string otherHash = hash;
  // Changes one digit and keeps the length, so the line stays well formed and the refusal comes
  // from comparing hashes, not from parsing.
  otherHash[0] = otherHash[0] == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::string bytes;
    rt::Class* exception;
    const char* message;
  } cases[] = {
      {"a real assembly file", std::string("MZ\x90\x00", 4), System::BadImageFormatException::StaticClass(), "not an assembly manifest"},
      {"no header", Replace(manifest_, "BRELT-ASSEMBLY-MANIFEST 1\n", ""), System::BadImageFormatException::StaticClass(),
       "not an assembly manifest"},
      {"a later format", Replace(manifest_, "MANIFEST 1", "MANIFEST 2"), System::BadImageFormatException::StaticClass(),
       "not an assembly manifest"},
      {"no hash", Replace(manifest_, "sha256: " + hash + "\n", ""), System::BadImageFormatException::StaticClass(),
       "lacks its name, version or hash"},
      {"a repeated key", manifest_ + "name: RuntimeTests\n", System::BadImageFormatException::StaticClass(),
       "malformed line"},
      {"an unknown key", manifest_ + "entry: Main\n", System::BadImageFormatException::StaticClass(), "malformed line"},
      {"too large", manifest_ + std::string(5000, '\n'), System::BadImageFormatException::StaticClass(),
       "not an assembly manifest"},
      {"an image not compiled in", Replace(manifest_, "name: RuntimeTests", "name: Elsewhere"),
       System::FileNotFoundException::StaticClass(), "no assembly named 'Elsewhere'"},
      {"the file name for the name", Replace(manifest_, "name: RuntimeTests", "name: RuntimeTests.dll"),
       System::FileNotFoundException::StaticClass(), "no assembly named"},
      {"another version", Replace(manifest_, "version: 1.0.0.0", "version: 1.0.0.1"),
       System::FileLoadException::StaticClass(), "is version 1.0.0.0, the manifest asks for 1.0.0.1"},
      {"another build", Replace(manifest_, hash, otherHash), System::FileLoadException::StaticClass(),
       "does not match the manifest's hash"},
  };
  // Each row must raise its exact class, and its message need only contain the given fragment, so
  // wording around it may change without touching the table.
  for (const Case& c : cases) {
    System::Object* cell = nullptr;
    // CatchInto returns false when the body raised and leaves the exception in `cell`. The
    // assertion after it stops the test before a null cell would be dereferenced.
    EXPECT_FALSE(rt::CatchInto(&cell, [&] { Assembly::Load(Bytes(c.bytes)); })) << c.what;
    ASSERT_NE(cell, nullptr) << c.what;
    EXPECT_EQ(brelt_object_get_class(cell), c.exception) << c.what;
    std::string message = static_cast<System::Exception*>(cell)->_message->ToUtf8();
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
  }
  System::Object* cell = nullptr;
  EXPECT_FALSE(rt::CatchInto(&cell, [] { Assembly::Load(nullptr); }));
  EXPECT_EQ(brelt_object_get_class(cell), System::ArgumentNullException::StaticClass());
}

TEST_F(AssemblyLoad, TheHashFollowsTheImagesLayout) {
  // Each image has its own fingerprint, stable across calls.
  EXPECT_EQ(rt::ImageHash(&Tests::gTestImage), rt::ImageHash(&Tests::gTestImage));
  EXPECT_NE(rt::ImageHash(&Tests::gTestImage), rt::ImageHash(rt::CorlibImage()));
  // 64 characters is a SHA-256 digest of 32 bytes written as two hex digits each.
  EXPECT_EQ(rt::ImageHash(&Tests::gTestImage).size(), 64u);
}

// A delegate type's class is made the first time code names it: a manifest written
// before that must still match the image afterwards.
TEST_F(AssemblyLoad, TheCorlibHashIgnoresDelegateTypesMadeOnFirstUse) {
  // The class outlives the test: a repeat of it in one process finds it made.
  static bool ranBefore = false;
  // exchange returns the previous value: the first run sees false and continues, a repeat in the
  // same process sees true and skips.
  if (std::exchange(ranBefore, true)) GTEST_SKIP() << "the delegate class was made by an earlier repeat";
  // Both the manifest and the class count must be taken before the ClassOf call below, or there
  // would be no earlier state to compare with.
  std::string corlibManifest = rt::WriteAssemblyManifest(rt::CorlibImage());
  int32_t classesBefore = brelt_image_get_class_count(rt::CorlibImage());
  // A signature no other test names, so its class is new here.
  rt::Class* made = rt::ClassOf<rt::Func<int16_t, uint16_t, int8_t, uint8_t, char16_t>>()->Ready();
  // Proves that the call really added one class to the corlib image. Without this, the manifest
  // comparison below could pass with nothing having changed.
  ASSERT_EQ(brelt_image_get_class_count(rt::CorlibImage()), classesBefore + 1) << "the delegate class was made before";
  EXPECT_EQ(made->image, rt::CorlibImage());
  EXPECT_EQ(rt::WriteAssemblyManifest(rt::CorlibImage()), corlibManifest);
  EXPECT_NE(Assembly::Load(Bytes(corlibManifest)), nullptr);
}

}  // namespace
