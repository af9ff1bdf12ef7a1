#include "sdk/runtime/Layout.h"

#include <algorithm>
#include <mutex>

#include "sdk/runtime/MetadataRegistry.h"

namespace rt {
namespace {

int32_t AlignUp(int32_t value, int32_t alignment) {
  return alignment > 1 ? (value + alignment - 1) / alignment * alignment : value;
}

}  // namespace

std::vector<std::string> CheckLayout(Class* klass) {
  klass = klass->Ready();
  std::vector<std::string> problems;
  std::vector<const Field*> fields;
  for (const Field& field : klass->fields) {
    if (!(field.flags & kFieldStatic)) fields.push_back(&field);
  }
  std::sort(fields.begin(), fields.end(), [](const Field* a, const Field* b) { return a->offset < b->offset; });
  int32_t cursor = klass->isValueType || !klass->parent ? 16 : klass->parent->nativeDataSize;
  for (const Field* field : fields) {
    Class* type = field->type->klass->Ready();
    int32_t size = type == klass ? klass->valueSize : type->valueSize;
    int32_t align = type == klass ? klass->valueAlign : type->valueAlign;
    if (field->offset < cursor) {
      problems.push_back("field '" + std::string(field->name) + "' overlaps the data before it");
    } else if (field->offset > AlignUp(cursor, align)) {
      problems.push_back(std::to_string(field->offset - cursor) + " unregistered bytes before field '" +
                         field->name + "'");
    }
    cursor = std::max(cursor, field->offset + size);
  }
  // A sealed class reports its full size, so its end may include padding.
  int32_t end = klass->nativeDataSize;
  bool padded = klass->isValueType || end == klass->instanceSize;
  if (padded ? AlignUp(cursor, klass->isValueType ? klass->valueAlign : 8) < end : cursor < end) {
    problems.push_back(std::to_string(end - cursor) + " unregistered bytes at the end");
  }
  return problems;
}

std::vector<std::string> CheckAllLayouts() {
  std::vector<Class*> classes;
  {
    std::lock_guard lock(MetadataMutex());
    for (const auto& [image, list] : Registry().classesByImage) classes.insert(classes.end(), list.begin(), list.end());
  }
  std::vector<std::string> problems;
  for (Class* klass : classes) {
    if (klass->isInterface || klass->elementType == kElemVoid) continue;
    for (std::string& problem : CheckLayout(klass)) {
      problems.push_back(std::string(klass->nameSpace) + "." + klass->name + ": " + problem);
    }
  }
  return problems;
}

}  // namespace rt
