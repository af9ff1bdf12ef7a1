#include "sdk/runtime/corlib/Text.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "sdk/runtime/Statics.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/Primitives.h"

namespace System::Text {
namespace {

rt::Static<Encoding*> gUtf8{&Encoding::s_class, "utf8Encoding"};
rt::Static<Encoding*> gAscii{&Encoding::s_class, "asciiEncoding"};
rt::Static<Encoding*> gUtf16{&Encoding::s_class, "unicodeEncoding"};

Encoding* Shared(rt::Static<Encoding*>& cell, Encoding::Kind kind) {
  return cell.GetOrMake([kind] {
    auto* made = rt::New<Encoding>();
    made->_codePage = kind;
    return made;
  });
}

// Writes the text's bytes to `out`, which has room for the count ByteCount gives.
void Encode(Encoding::Kind kind, std::u16string_view text, uint8_t* out) {
  switch (kind) {
    case Encoding::kUtf8: rt::Utf16ToUtf8Into(text, out); return;
    case Encoding::kAscii:
      // A surrogate pair is one character, so one '?'.
      for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
        *out++ = c < 0x80 ? static_cast<uint8_t>(c) : uint8_t{'?'};
      }
      return;
    case Encoding::kUtf16:
      for (char16_t c : text) {
        *out++ = static_cast<uint8_t>(c & 0xFF);
        *out++ = static_cast<uint8_t>(c >> 8);
      }
      return;
  }
}

// Decoded straight into the string: a native copy's failure to allocate is no managed exception.
String* Decode(Encoding::Kind kind, const uint8_t* bytes, size_t size) {
  switch (kind) {
    case Encoding::kUtf8: return String::FromUtf8({reinterpret_cast<const char*>(bytes), size});
    case Encoding::kAscii: {
      String* text = String::Allocate(static_cast<int32_t>(size));
      std::transform(bytes, bytes + size, text->MutableChars(), [](uint8_t b) { return b < 0x80 ? char16_t(b) : u'?'; });
      return text;
    }
    case Encoding::kUtf16: {
      String* text = String::Allocate(static_cast<int32_t>((size + 1) / 2));
      char16_t* out = text->MutableChars();
      for (size_t i = 0; i + 1 < size; i += 2) *out++ = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
      if (size % 2) *out = u'\uFFFD';  // a dangling half unit
      return text;
    }
  }
  return nullptr;
}

Encoding::Kind KindOf(const Encoding* encoding) { return static_cast<Encoding::Kind>(encoding->_codePage); }

}  // namespace

Encoding* Encoding::get_UTF8() { return Shared(gUtf8, kUtf8); }
Encoding* Encoding::get_ASCII() { return Shared(gAscii, kAscii); }
Encoding* Encoding::get_Unicode() { return Shared(gUtf16, kUtf16); }

Encoding* Encoding::GetEncoding(String* name) {
  if (!name) rt::ThrowArgumentNull("name");
  std::string key = name->ToUtf8();
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  if (key == "utf-8" || key == "utf8") return get_UTF8();
  if (key == "us-ascii" || key == "ascii") return get_ASCII();
  if (key == "utf-16" || key == "utf-16le" || key == "unicode") return get_Unicode();
  std::string message = "'" + name->ToUtf8() + "' is not a supported encoding name.";
  rt::ThrowArgumentException(message.c_str(), "name");
}

rt::Array<uint8_t> Encoding::GetBytes(String* text) {
  if (!text) rt::ThrowArgumentNull("s");
  // Counted first: bytes past the array limit would otherwise be built in full, gigabytes, for nothing.
  // Encoded straight into the array: a native copy's failure to allocate is no managed exception.
  auto array = rt::Array<uint8_t>::New(ByteCount(KindOf(this), text->View()));
  Encode(KindOf(this), text->View(), array.begin());
  return array;
}

int32_t Encoding::ByteCount(Kind kind, std::u16string_view text) {
  // Counted rather than encoded: a long text would otherwise be built in full just to measure it.
  uint64_t count = 0;
  switch (kind) {
    case kUtf8:
      for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < 0x80) {
          count += 1;
        } else if (c < 0x800) {
          count += 2;
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
          count += 4;
          ++i;
        } else {
          count += 3;  // a lone surrogate becomes U+FFFD, three bytes like the rest of the plane
        }
      }
      break;
    case kAscii:
      for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
        count += 1;
      }
      break;
    case kUtf16: count = uint64_t{text.size()} * 2; break;
  }
  if (count > INT32_MAX) rt::ThrowOverflow();
  return static_cast<int32_t>(count);
}

int32_t Encoding::GetByteCount(String* text) {
  if (!text) rt::ThrowArgumentNull("s");
  return ByteCount(KindOf(this), text->View());
}

String* Encoding::GetString(rt::Array<uint8_t> bytes) {
  if (!bytes) rt::ThrowArgumentNull("bytes");
  return Decode(KindOf(this), bytes.begin(), static_cast<size_t>(bytes.Length()));
}

String* Encoding::GetString(rt::Array<uint8_t> bytes, int32_t index, int32_t count) {
  if (!bytes) rt::ThrowArgumentNull("bytes");
  if (index < 0) rt::ThrowArgumentOutOfRange("index");
  if (count < 0 || count > bytes.Length() - index) rt::ThrowArgumentOutOfRange("count");
  return Decode(KindOf(this), bytes.begin() + index, static_cast<size_t>(count));
}

String* Encoding::get_WebName() {
  switch (KindOf(this)) {
    case kUtf8: return String::FromUtf8("utf-8");
    case kAscii: return String::FromUtf8("us-ascii");
    case kUtf16: return String::FromUtf8("utf-16");
  }
  return nullptr;
}

}  // namespace System::Text

RT_REFLECT(System::Text::Encoding) {
  using System::Text::Encoding;
  // Abstract: only the runtime makes one, over what it describes; a blank one would describe nothing.
  b.Describe("System.Text", "Encoding", rt::gCorlibImage, rt::kTypePublic | rt::kTypeAbstract);
  b.Field("_codePage", &Encoding::_codePage, rt::kFieldPrivate);
  b.Method("get_UTF8", &Encoding::get_UTF8);
  b.Method("get_ASCII", &Encoding::get_ASCII);
  b.Method("get_Unicode", &Encoding::get_Unicode);
  b.Method("GetEncoding", &Encoding::GetEncoding);
  b.Method("GetBytes", &Encoding::GetBytes);
  b.Method("GetByteCount", &Encoding::GetByteCount);
  b.Method("GetString", static_cast<System::String* (Encoding::*)(rt::Array<uint8_t>)>(&Encoding::GetString));
  b.Method("get_WebName", &Encoding::get_WebName);
  b.Method("get_CodePage", &Encoding::get_CodePage);
}
