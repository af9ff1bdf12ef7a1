#include <cstring>

#include "sdk/runtime/Metadata.h"
#include "sdk/runtime/Reflect.h"

namespace rt {
namespace {

// Field offsets count the box header; a value starts after it.
constexpr int32_t kBoxHeader = 16;

int32_t FieldSize(const Class* klass, const Class* type) { return type == klass ? klass->valueSize : type->valueSize; }

bool IsPaddedField(const Class* klass, Class* type) {
  return type != klass && type->isValueType && !type->isEnum && HasPaddingBytes(type);
}

// Visits the byte ranges of a value's fields in declaration order, a padded nested
// value field by field, so no padding byte is ever read.
template <class Visit>
void ForEachFieldRange(Class* klass, int32_t base, Visit& visit) {
  for (const Field& field : klass->fields) {
    if (field.flags & kFieldStatic) continue;
    Class* type = field.type->klass->Ready();
    int32_t offset = base + field.offset - kBoxHeader;
    if (IsPaddedField(klass, type)) {
      ForEachFieldRange(type, offset, visit);
    } else {
      visit(offset, FieldSize(klass, type));
    }
  }
}

}  // namespace

bool HasPaddingBytes(Class* klass) {
  klass = klass->Ready();
  int32_t covered = 0;
  for (const Field& field : klass->fields) {
    if (field.flags & kFieldStatic) continue;
    Class* type = field.type->klass->Ready();
    if (IsPaddedField(klass, type)) return true;
    covered += FieldSize(klass, type);
  }
  return covered != klass->valueSize;
}

bool FieldBytesEqual(Class* klass, const void* a, const void* b) {
  const auto* left = static_cast<const unsigned char*>(a);
  const auto* right = static_cast<const unsigned char*>(b);
  bool equal = true;
  auto compare = [&](int32_t offset, int32_t size) {
    equal = equal && std::memcmp(left + offset, right + offset, static_cast<size_t>(size)) == 0;
  };
  ForEachFieldRange(klass->Ready(), 0, compare);
  return equal;
}

int32_t HashFieldBytes(Class* klass, const void* value) {
  const auto* bytes = static_cast<const unsigned char*>(value);
  uint32_t hash = 2166136261u;  // FNV-1a, as HashBytes, over the field bytes only
  auto fold = [&](int32_t offset, int32_t size) {
    for (int32_t i = 0; i < size; ++i) hash = (hash ^ bytes[offset + i]) * 16777619u;
  };
  ForEachFieldRange(klass->Ready(), 0, fold);
  return static_cast<int32_t>(hash);
}

}  // namespace rt
