/*
 * Compares what classes registered about themselves with their real shape: instance fields against
 * object size, and interface tables against the interfaces' methods. The checks return messages
 * and change nothing. CheckNewClass runs them on a single class and keeps the messages in a list
 * guarded by MetadataMutex, which LayoutProblemsFoundAtBuild copies out. Once the running flag is
 * set, a new problem aborts the process instead of waiting in that list.
 */
#include "sdk/runtime/Layout.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "sdk/runtime/MetadataRegistry.h"

namespace rt {
namespace {

std::atomic<bool> gRunning{false};

std::vector<std::string>& ProblemsFoundAtBuild() {
  static auto* problems = new std::vector<std::string>();
  return *problems;
}

std::string QualifiedName(const Class* klass) {
  return *klass->nameSpace ? std::string(klass->nameSpace) + "." + klass->name : std::string(klass->name);
}

// Interfaces and void have no instance data to cover.
bool HasLayout(const Class* klass) { return !klass->isInterface && klass->elementType != kElemVoid; }

// Rounds up to a multiple: AlignUp(20, 8) is 27 / 8 * 8 = 24. An alignment of 0 or 1 leaves the
// value alone, which also avoids dividing by zero.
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
  // The walk below needs address order, which registration need not follow. Sorting pointers
  // leaves the class's own list untouched.
  std::sort(fields.begin(), fields.end(), [](const Field* a, const Field* b) { return a->offset < b->offset; });
  // Offsets count from the object's start, past a 16-byte header, for value types too. A derived
  // class starts where its parent's data ends.
  int32_t cursor = klass->isValueType || !klass->parent ? 16 : klass->parent->nativeDataSize;
  std::string after = klass->parent && !klass->isValueType && cursor > 16 ? "the inherited fields" : "the header";
  for (const Field* field : fields) {
    Class* type = field->type->klass->Ready();
    int32_t size = type == klass ? klass->valueSize : type->valueSize;
    int32_t align = type == klass ? klass->valueAlign : type->valueAlign;
    if (field->offset < cursor) {
      problems.push_back("field '" + std::string(field->name) + "' overlaps the data before it");
    } else if (field->offset > AlignUp(cursor, align)) {
      // Only a gap beyond alignment is reported, but the count includes the padding: with the
      // cursor at 20 and alignment 8, offset 24 passes, while offset 32 reports 12 bytes.
      problems.push_back(std::to_string(field->offset - cursor) + " unregistered bytes before field '" +
                         field->name + "'");
    }
    // Taking the maximum keeps the cursor from moving back when a field lies inside an earlier,
    // larger one.
    cursor = std::max(cursor, field->offset + size);
    after = "field '" + std::string(field->name) + "'";
  }
  // A sealed class reports its full size, so its end may include padding.
  int32_t end = klass->nativeDataSize;
  bool padded = klass->isValueType || end == klass->instanceSize;
  // With a padded end, a cursor of 20 rounds to 24 and covers an end of 24 but not 32. Otherwise
  // the fields must reach the end themselves.
  if (padded ? AlignUp(cursor, klass->isValueType ? klass->valueAlign : 8) < end : cursor < end) {
    problems.push_back(std::to_string(end - cursor) + " unregistered bytes at the end, after " + after);
  }
  return problems;
}

std::vector<std::string> CheckAllLayouts() {
  std::vector<Class*> classes;
  {
    // The class list is copied under the lock and checked after its release, so CheckLayout and
    // its Ready() calls run without it.
    std::lock_guard lock(MetadataMutex());
    for (const auto& [image, list] : Registry().classesByImage) classes.insert(classes.end(), list.begin(), list.end());
  }
  std::vector<std::string> problems;
  for (Class* klass : classes) {
    if (!HasLayout(klass)) continue;
    for (std::string& problem : CheckLayout(klass)) problems.push_back(QualifiedName(klass) + ": " + problem);
  }
  return problems;
}

std::vector<std::string> LayoutProblemsFoundAtBuild() {
  std::lock_guard lock(MetadataMutex());
  return ProblemsFoundAtBuild();
}

std::vector<std::string> CheckInterfaces(Class* klass) {
  std::vector<std::string> problems;
  if (klass->isInterface) return problems;
  for (const InterfaceImpl& impl : klass->interfaces) {
    Class* interface = impl.interface->Ready();
    std::string prefix = "interface " + QualifiedName(interface);
    if (!impl.table) {
      problems.push_back(prefix + " is listed without its table");
      continue;
    }
    // Slots are paired by index, so the counts must match before the loop below may index both
    // lists.
    if (impl.methods.size() != interface->methods.size()) {
      problems.push_back(prefix + " has " + std::to_string(interface->methods.size()) + " methods but " +
                         std::to_string(impl.methods.size()) + " are bound");
      continue;
    }
    for (size_t i = 0; i < impl.methods.size(); ++i) {
      const Method& wanted = interface->methods[i];
      const Method& bound = *impl.methods[i];
      std::string name = bound.name;
      // An explicit implementation carries the interface's qualified name: "Ns.IShape.Draw" is
      // accepted for "Draw" of Ns.IShape.
      bool sameName = name == wanted.name || name == QualifiedName(interface) + "." + wanted.name;
      bool sameParams = std::equal(bound.params.begin(), bound.params.end(), wanted.params.begin(),
                                   wanted.params.end(), [](const Type& a, const Type& b) {
                                     return a.klass == b.klass && a.byref == b.byref;
                                   });
      // A method may return a more specific class than the interface asks for; parameters must
      // match exactly, by-reference flag included.
      bool returns = IsAssignableTo(bound.returnType->klass->Ready(), wanted.returnType->klass->Ready()) ||
                     bound.returnType->klass == wanted.returnType->klass;
      if (!sameName || !sameParams || !returns) {
        problems.push_back(prefix + " method '" + wanted.name + "' is bound to '" + name + "' of another " +
                           (!sameName ? "name" : !sameParams ? "parameter list" : "return type"));
      }
    }
  }
  return problems;
}

void CheckNewClass(Class* klass) {
#if VISTREL_RUNTIME_CHECKS
  std::vector<std::string> problems = CheckInterfaces(klass);
  if (HasLayout(klass)) {
    std::vector<std::string> layout = CheckLayout(klass);
    problems.insert(problems.end(), layout.begin(), layout.end());
  }
  if (problems.empty()) return;
  std::lock_guard lock(MetadataMutex());
  for (const std::string& problem : problems) {
    std::string message = QualifiedName(klass) + ": " + problem;
    std::fprintf(stderr, "Managed class fault: %s\n", message.c_str());
    ProblemsFoundAtBuild().push_back(std::move(message));
  }
  // Aborts only after the loop, so every problem of the class has been printed.
  if (gRunning.load()) std::abort();
#else
  (void)klass;
#endif
}

void SetRuntimeRunning(bool running) { gRunning.store(running); }

}  // namespace rt
