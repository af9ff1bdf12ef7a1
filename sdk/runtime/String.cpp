#include "sdk/runtime/String.h"

#include <algorithm>
#include <cstring>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/Exception.h"
#include "sdk/runtime/Gc.h"
#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/corlib/Primitives.h"

namespace rt {

namespace {

// The code point of the sequence at s[i], U+FFFD for a malformed one; `length` gets its bytes.
char32_t DecodeAt(const unsigned char* s, size_t n, size_t i, size_t& length) {
  unsigned char lead = s[i];
  char32_t cp;
  size_t len;
  length = 1;
  if (lead < 0x80) {
    return lead;
  } else if (lead >= 0xc2 && lead < 0xe0) {
    cp = lead & 0x1f;
    len = 2;
  } else if (lead >= 0xe0 && lead < 0xf0) {
    cp = lead & 0x0f;
    len = 3;
  } else if (lead >= 0xf0 && lead < 0xf5) {
    cp = lead & 0x07;
    len = 4;
  } else {
    return 0xfffd;
  }
  // The second byte's range rules out overlong forms, surrogates and values past
  // U+10FFFF, so a bad sequence ends at its first byte that cannot follow and each
  // maximal subpart of one becomes one U+FFFD.
  unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
  size_t j = 1;
  for (; j < len && i + j < n && s[i + j] >= low && s[i + j] <= high; ++j) {
    cp = (cp << 6) | (s[i + j] & 0x3f);
    low = 0x80;
    high = 0xbf;
  }
  length = j;
  return j < len ? 0xfffd : cp;
}

// Hands each UTF-16 unit of the text to `put`, in order.
template <class Put>
void DecodeUtf8(std::string_view utf8, Put&& put) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t n = utf8.size();
  for (size_t i = 0, length = 0; i < n; i += length) {
    char32_t cp = DecodeAt(s, n, i, length);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(static_cast<char16_t>(0xd800 + (cp >> 10)));
      put(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      put(static_cast<char16_t>(cp));
    }
  }
}

// The UTF-16 length of the text, ASCII runs a word at a time: it measures text of
// gigabytes before any of it is built.
size_t Utf16Length(std::string_view utf8) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t n = utf8.size();
  size_t units = 0;
  for (size_t i = 0, length = 0; i < n; i += length) {
    uint64_t word;
    if (i + sizeof word <= n && (std::memcpy(&word, s + i, sizeof word), (word & 0x8080808080808080u) == 0)) {
      length = sizeof word;
      units += sizeof word;
      continue;
    }
    units += DecodeAt(s, n, i, length) >= 0x10000 ? 2 : 1;
  }
  return units;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  DecodeUtf8(utf8, [&](char16_t unit) { out.push_back(unit); });
  return out;
}

namespace {

// Hands each UTF-8 byte of the text to `put`, in order; unpaired surrogates become U+FFFD.
template <class Put>
void EncodeUtf8(std::u16string_view utf16, Put&& put) {
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xd800 && cp < 0xdc00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xdc00 && utf16[i + 1] < 0xe000) {
      cp = 0x10000 + ((cp - 0xd800) << 10) + (utf16[i + 1] - 0xdc00);
      ++i;
    } else if (cp >= 0xd800 && cp < 0xe000) {
      cp = 0xfffd;
    }
    if (cp < 0x80) {
      put(static_cast<char>(cp));
    } else if (cp < 0x800) {
      put(static_cast<char>(0xc0 | (cp >> 6)));
      put(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      put(static_cast<char>(0xe0 | (cp >> 12)));
      put(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      put(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      put(static_cast<char>(0xf0 | (cp >> 18)));
      put(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
      put(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      put(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  EncodeUtf8(utf16, [&](char byte) { out.push_back(byte); });
  return out;
}

void Utf16ToUtf8Into(std::u16string_view utf16, uint8_t* out) {
  EncodeUtf8(utf16, [&](char byte) { *out++ = static_cast<uint8_t>(byte); });
}

}  // namespace rt

namespace System {

String* String::Allocate(int32_t length) {
  if (length < 0) rt::ThrowOverflow();
  size_t bytes = 20 + sizeof(char16_t) * (static_cast<size_t>(length) + 1);
  void* memory = rt::AllocRaw(bytes < sizeof(String) ? sizeof(String) : bytes, true);
  auto* string = static_cast<String*>(StaticClass()->rawNew(memory));
  string->length_ = length;
  return string;
}

String* String::FromUtf16(std::u16string_view utf16) {
  if (utf16.size() > INT32_MAX) rt::ThrowOverflow();
  String* string = Allocate(static_cast<int32_t>(utf16.size()));
  if (!utf16.empty()) std::memcpy(string->chars_, utf16.data(), utf16.size() * sizeof(char16_t));
  return string;
}

String* String::FromUtf8(std::string_view utf8) {
  // ASCII text (most field and name text) widens in place, without a UTF-16 buffer.
  for (char c : utf8) {
    if (static_cast<unsigned char>(c) < 0x80) continue;
    // Measured first and decoded into the string itself: a UTF-16 copy past the length
    // limit would take gigabytes before its refusal, and its failure to allocate is no
    // managed exception.
    size_t units = rt::Utf16Length(utf8);
    if (units > INT32_MAX) rt::ThrowOverflow();
    String* string = Allocate(static_cast<int32_t>(units));
    char16_t* out = string->chars_;
    rt::DecodeUtf8(utf8, [&](char16_t unit) { *out++ = unit; });
    return string;
  }
  if (utf8.size() > INT32_MAX) rt::ThrowOverflow();
  String* string = Allocate(static_cast<int32_t>(utf8.size()));
  for (size_t i = 0; i < utf8.size(); ++i) string->chars_[i] = static_cast<unsigned char>(utf8[i]);
  return string;
}

String* String::Empty() { return Allocate(0); }

std::string String::ToUtf8() const { return rt::Utf16ToUtf8(View()); }

bool String::Equals(String* a, String* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->View() == b->View();
}

bool String::Equals(Object* other) {
  return other && other->GetClass() == StaticClass() && Equals(this, static_cast<String*>(other));
}

int32_t String::GetHashCode() {
  // FNV-1a over the UTF-16 units: stable across runs, as ordinal dictionaries expect.
  uint32_t hash = 2166136261u;
  for (char16_t c : View()) {
    hash = (hash ^ static_cast<uint32_t>(c)) * 16777619u;
  }
  return static_cast<int32_t>(hash);
}

String* String::Concat(String* a, String* b) {
  if (IsNullOrEmpty(a)) return b ? b : Empty();
  if (IsNullOrEmpty(b)) return a;
  // Refused before anything is built: two long strings would take gigabytes for nothing.
  if (a->length_ > INT32_MAX - b->length_) rt::ThrowOverflow();
  String* joined = Allocate(a->length_ + b->length_);
  std::memcpy(joined->chars_, a->chars_, static_cast<size_t>(a->length_) * sizeof(char16_t));
  std::memcpy(joined->chars_ + a->length_, b->chars_, static_cast<size_t>(b->length_) * sizeof(char16_t));
  return joined;
}

String* String::Substring(int32_t start, int32_t length) {
  if (start < 0 || start > length_) rt::ThrowArgumentOutOfRange("startIndex");
  if (length < 0 || start > length_ - length) rt::ThrowArgumentOutOfRange("length");
  return FromUtf16(View().substr(static_cast<size_t>(start), static_cast<size_t>(length)));
}

namespace {

// Up to this length trying each start in turn costs a small multiple of the text, and
// needs no table.
constexpr size_t kShortNeedle = 32;

// The first match of `needle` in `text` at or after `start`. Knuth-Morris-Pratt: linear in
// both lengths, where trying each start in turn compares most of a long needle again at
// every one. The border table is managed memory: a native one's failure to allocate is no
// managed exception.
size_t FindOrdinal(std::u16string_view text, std::u16string_view needle, size_t start, rt::Array<int32_t> border) {
  if (needle.size() <= kShortNeedle) return text.find(needle, start);
  if (start > text.size() || needle.size() > text.size() - start) return std::u16string_view::npos;
  for (size_t at = start, k = 0; at < text.size(); ++at) {
    while (k > 0 && text[at] != needle[k]) k = static_cast<size_t>(border[static_cast<int64_t>(k - 1)]);
    if (text[at] == needle[k]) ++k;
    if (k == needle.size()) return at + 1 - needle.size();
  }
  return std::u16string_view::npos;
}

// border[i]: the length of the longest proper prefix of needle[0..i] that also ends it.
rt::Array<int32_t> BorderTable(std::u16string_view needle) {
  if (needle.size() <= kShortNeedle) return rt::Array<int32_t>();
  auto border = rt::Array<int32_t>::New(static_cast<int64_t>(needle.size()));
  border[0] = 0;
  for (size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = static_cast<size_t>(border[static_cast<int64_t>(k - 1)]);
    if (needle[i] == needle[k]) ++k;
    border[static_cast<int64_t>(i)] = static_cast<int32_t>(k);
  }
  return border;
}

}  // namespace

int32_t String::IndexOf(String* value) {
  if (!value) rt::ThrowArgumentNull("value");
  size_t found = FindOrdinal(View(), value->View(), 0, BorderTable(value->View()));
  return found == std::u16string_view::npos ? -1 : static_cast<int32_t>(found);
}

int32_t String::CompareOrdinal(String* other) {
  if (!other) return 1;
  int result = View().compare(other->View());
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

namespace {

char16_t FoldAscii(char16_t c, bool upper) {
  if (upper) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// Folded straight into the copy: a native one's failure to allocate is no managed exception.
String* FoldedCopy(String* text, bool upper) {
  String* folded = String::Allocate(text->Length());
  std::transform(text->Chars(), text->Chars() + text->Length(), folded->MutableChars(),
                 [upper](char16_t c) { return FoldAscii(c, upper); });
  return folded;
}

bool IsWhiteSpace(char16_t c) {
  return c == u' ' || (c >= u'\t' && c <= u'\r') || c == u'\u00a0' || c == u'\u0085' || c == u'\u1680' ||
         c == u'\u2028' || c == u'\u2029' || c == u'\u202f' || c == u'\u205f' || c == u'\u3000' ||
         (c >= u'\u2000' && c <= u'\u200a');
}

String* Required(String* value, const char* name) {
  if (!value) rt::ThrowArgumentNull(name);
  return value;
}

}  // namespace

int32_t String::Compare(String* a, String* b, bool ignoreCase) {
  if (a == b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  size_t n = static_cast<size_t>(std::min(a->length_, b->length_));
  for (size_t i = 0; i < n; ++i) {
    char16_t x = ignoreCase ? FoldAscii(a->chars_[i], false) : a->chars_[i];
    char16_t y = ignoreCase ? FoldAscii(b->chars_[i], false) : b->chars_[i];
    if (x != y) return x < y ? -1 : 1;
  }
  return a->length_ == b->length_ ? 0 : (a->length_ < b->length_ ? -1 : 1);
}

bool String::StartsWith(String* value) { return View().starts_with(Required(value, "value")->View()); }

bool String::EndsWith(String* value) { return View().ends_with(Required(value, "value")->View()); }

String* String::Trim() {
  std::u16string_view text = View();
  size_t start = 0;
  size_t end = text.size();
  while (start < end && IsWhiteSpace(text[start])) ++start;
  while (end > start && IsWhiteSpace(text[end - 1])) --end;
  return start == 0 && end == text.size() ? this : FromUtf16(text.substr(start, end - start));
}

String* String::Replace(String* oldValue, String* newValue) {
  std::u16string_view from = Required(oldValue, "oldValue")->View();
  if (from.empty()) rt::Throw(rt::CreateException(ArgumentException::StaticClass(), "String cannot be of zero length."));
  std::u16string_view to = newValue ? newValue->View() : std::u16string_view();
  std::u16string_view text = View();
  // The result's length is known from the matches: one past the string limit is refused
  // before gigabytes are built for it.
  rt::Array<int32_t> border = BorderTable(from);
  size_t matches = 0;
  for (size_t found = FindOrdinal(text, from, 0, border); found != std::u16string_view::npos;
       found = FindOrdinal(text, from, found + from.size(), border))
    ++matches;
  if (to.size() > from.size() && (to.size() - from.size()) * matches > INT32_MAX - text.size()) rt::ThrowOverflow();
  // Built in the result itself: a native copy's failure to allocate is no managed exception.
  String* result = Allocate(static_cast<int32_t>(text.size() + matches * to.size() - matches * from.size()));
  char16_t* out = result->chars_;
  for (size_t position = 0;;) {
    size_t found = FindOrdinal(text, from, position, border);
    size_t end = found == std::u16string_view::npos ? text.size() : found;
    out = std::copy(text.begin() + position, text.begin() + end, out);
    if (found == std::u16string_view::npos) break;
    out = std::copy(to.begin(), to.end(), out);
    position = found + from.size();
  }
  return result;
}

String* String::ToLowerInvariant() { return FoldedCopy(this, false); }

String* String::ToUpperInvariant() { return FoldedCopy(this, true); }

rt::Array<String*> String::Split(char16_t separator) {
  std::u16string_view text = View();
  // Counted, then made straight into the result: a native list of the parts takes many
  // times the text, and its failure to allocate is no managed exception.
  int64_t count = 1 + std::count(text.begin(), text.end(), separator);
  auto result = rt::Array<String*>::New(count);
  size_t start = 0;
  for (int64_t i = 0; i < count; ++i) {
    size_t found = i + 1 < count ? text.find(separator, start) : text.size();
    result[i] = FromUtf16(text.substr(start, found - start));
    start = found + 1;
  }
  return result;
}

}  // namespace System

RT_REFLECT(System::String) {
  b.Describe("System", "String", rt::gCorlibImage, rt::kTypePublic | rt::kTypeSealed | rt::kTypeSerializable);
  b.ElementType(rt::kElemString);
  b.Field("m_stringLength", &System::String::length_, rt::kFieldPrivate);
  b.FieldOfType("m_firstChar", &System::String::chars_, rt::ClassOf<char16_t>(), rt::kFieldPrivate);
  b.Method("get_Length", &System::String::Length);
  b.Method("Concat", static_cast<System::String* (*)(System::String*, System::String*)>(&System::String::Concat));
  b.Method("Substring", &System::String::Substring);
  b.Method("IndexOf", &System::String::IndexOf);
  b.Method("IsNullOrEmpty", &System::String::IsNullOrEmpty);
  b.Method("Compare", &System::String::Compare);
  b.Method("StartsWith", &System::String::StartsWith);
  b.Method("EndsWith", &System::String::EndsWith);
  b.Method("Trim", &System::String::Trim);
  b.Method("Replace", &System::String::Replace);
  b.Method("ToLowerInvariant", &System::String::ToLowerInvariant);
  b.Method("ToUpperInvariant", &System::String::ToUpperInvariant);
  b.Method("Split", &System::String::Split);
  using System::Object;
  using System::String;
  b.Method("Format", static_cast<String* (*)(String*, rt::Array<Object*>)>(&String::Format));
  b.Method("Format", static_cast<String* (*)(Object*, String*, rt::Array<Object*>)>(&String::Format));
  b.Method("Format", static_cast<String* (*)(String*, Object*)>(&String::Format));
  b.Method("Format", static_cast<String* (*)(String*, Object*, Object*)>(&String::Format));
  b.Method("Format", static_cast<String* (*)(String*, Object*, Object*, Object*)>(&String::Format));
}
