/*
 * Keeps the process-wide registry of classes and images, builds class records on demand and
 * answers name lookups and type tests on them. Class::Build runs a class's describe function under
 * the metadata mutex; such a function can collect members in a ClassBuilderBase, whose Finish
 * moves them into permanent storage and registers the class. Name lookups search the registry
 * under the same mutex and call one another for nested, generic and array names. Type tests and
 * method dispatch take no metadata lock here and just follow the parent links and interface tables
 * of finished classes.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sdk/runtime/Layout.h"
#include "sdk/runtime/Metadata.h"
#include "sdk/runtime/MetadataRegistry.h"
#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/corlib/Primitives.h"

namespace rt {
namespace {

// Moves the items into an array that is never freed, so spans and pointers into it hold for the
// rest of the process. An empty list allocates nothing.
template <class T>
std::span<T> Keep(std::vector<T> items) {
  if (items.empty()) return {};
  T* storage = new T[items.size()];
  std::move(items.begin(), items.end(), storage);
  return {storage, items.size()};
}

bool IsPrimitiveCode(uint8_t code) {
  return (code >= kElemBoolean && code <= kElemR8) || code == kElemI || code == kElemU;
}

}  // namespace

// Recursive because building a class can build others, and lookups call ArrayClassOf, while the
// lock is already held.
std::recursive_mutex& MetadataMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex();
  return *mutex;
}

// The class and image lists are read and changed with MetadataMutex held. `staticRoots` is atomic
// and can be read without it.
MetadataRegistry& Registry() {
  static MetadataRegistry* registry = new MetadataRegistry();
  return *registry;
}

void MetadataRegistry::AddClass(Class* klass) {
  bool hasStatics = std::any_of(klass->fields.begin(), klass->fields.end(),
                                [](const Field& field) { return (field.flags & kFieldStatic) != 0; });
  // Done before the image test, so the statics of a class without an image are still recorded.
  if (hasStatics) {
    auto* root = new StaticRoot{klass, staticRoots.load(std::memory_order_relaxed)};
    // Pushes onto a linked list without a lock. A failed exchange writes the current head into
    // `root->next`, which is what the next try needs. The release order publishes the node's
    // contents together with its pointer.
    while (!staticRoots.compare_exchange_weak(root->next, root, std::memory_order_release)) {
    }
  }
  Image* image = klass->image;
  if (!image) return;
  auto& classes = classesByImage[image];
  // An image enters the list with its first class, so searches across images follow the order in
  // which images first got a class.
  if (classes.empty()) images.push_back(image);
  classes.push_back(klass);
}

Class* Class::Build() {
  std::lock_guard lock(MetadataMutex());
  // `building_` is true here when the description has led back to its own class, for instance
  // through a member of that type. The class is then returned half built, as describing it again
  // would never end.
  if (built_.load(std::memory_order_relaxed) || building_) return this;
  building_ = true;
  describe_(*this);
  building_ = false;
  // Stored last, with release order, so a thread that sees true through an acquire load also sees
  // the finished class.
  built_.store(true, std::memory_order_release);
  CheckNewClass(this);
  return this;
}

// ---- builder ------------------------------------------------------------------

void ClassBuilderBase::Describe(const char* nameSpace, const char* name, Image& image, uint32_t flags) {
  class_.nameSpace = nameSpace;
  class_.name = name;
  class_.image = &image;
  class_.flags = flags;
  class_.isInterface = (flags & kTypeInterface) != 0;
}

void ClassBuilderBase::DeclaringType(Class* outer) { class_.declaringType = outer; }

void ClassBuilderBase::Attribute(Class* attributeClass, System::Object* (*make)()) {
  attributes_.push_back({attributeClass, make});
}

void ClassBuilderBase::MemberAttribute(Class* attributeClass, System::Object* (*make)()) {
  // Attributes go to the field or method added last. SIZE_MAX means none has been added yet, and
  // the call does nothing.
  if (last_.index == SIZE_MAX) return;
  auto& list = last_.isMethod ? methods_[last_.index].attributes : fields_[last_.index].attributes;
  list.push_back({attributeClass, make});
}

void ClassBuilderBase::Parameter(int index, uint8_t attrs) {
  if (!last_.isMethod || last_.index == SIZE_MAX) return;
  auto& params = methods_[last_.index].params;
  if (index >= 0 && static_cast<size_t>(index) < params.size()) params[index].attrs = attrs;
}

void ClassBuilderBase::GenericMethod(bool isDefinition) {
  if (!last_.isMethod || last_.index == SIZE_MAX) return;
  methods_[last_.index].method.isGenericDefinition = isDefinition;
  methods_[last_.index].method.isInflated = !isDefinition;
}

// Takes only the address of the type's byvalArg, so the type need not be built yet.
void ClassBuilderBase::ReturnType(Class* type) {
  if (last_.isMethod && last_.index != SIZE_MAX) methods_[last_.index].method.returnType = &type->byvalArg;
}

// Has to come before Finish, which picks the element type by whether there is a generic
// definition.
void ClassBuilderBase::GenericInstance(Class* definition, std::vector<Class*> arguments) {
  class_.genericDefinition = definition;
  class_.typeArguments = Keep(std::move(arguments));
}

// The single field sits right after the 16-byte object header. For a 4-byte enum the instance
// takes 16 + 4 = 20 bytes. `isEnum` and the field must both be set before Finish, which reads
// them.
void ClassBuilderBase::FinishEnum(Class* underlying, int32_t size, System::Object* (*rawNew)(void*)) {
  class_.isEnum = true;
  class_.elementClass = underlying;
  AddField("value__", underlying, false, 16, kFieldPublic | kFieldSpecialName, nullptr);
  Finish(nullptr, true, size, size, 16 + size, rawNew, false);
}

// Has to come before Finish, which keeps this blittable flag for primitive codes and works it out
// for other types.
void ClassBuilderBase::Primitive(uint8_t elementType, bool blittable) {
  class_.elementType = elementType;
  class_.isBlittable = blittable;
}

void ClassBuilderBase::FinishInterface() {
  class_.flags |= kTypeInterface | kTypeAbstract;
  class_.isInterface = true;
  Finish(nullptr, false, sizeof(void*), alignof(void*), 16, nullptr, false);
}

// A definition has no layout of its own and borrows its parent's sizes. The parent must therefore
// be non-null even for an interface, which then drops it as its parent.
void ClassBuilderBase::FinishDefinition(Class* parent) {
  Finish(class_.isInterface ? nullptr : parent, false, parent->instanceSize, alignof(void*), parent->nativeDataSize,
         nullptr, false);
}

// Instance offsets count from the start of the object, header included. The type is only noted
// here; Finish builds it if the layout needs it.
void ClassBuilderBase::AddField(const char* name, Class* type, bool isReference, int32_t offset,
                                uint16_t flags, void* staticAddress) {
  fields_.push_back({Field{name, &class_, &type->byvalArg, offset, flags, staticAddress, {}}, type, isReference, {}});
  last_ = {false, fields_.size() - 1};
}

void ClassBuilderBase::AddMethod(const char* name, uint16_t flags, std::vector<Type> params, Class* returnType,
                                 Invoker invoker, const void* target, size_t targetSize) {
  // Zeroed first, so target bytes that a short target does not fill are zero.
  PendingMethod pending{};
  pending.method.name = name;
  pending.method.klass = &class_;
  pending.method.flags = flags;
  pending.method.returnType = &returnType->byvalArg;
  pending.method.invoker = invoker;
  if (target) std::memcpy(pending.method.target, target, std::min(targetSize, sizeof pending.method.target));
  pending.params = std::move(params);
  methods_.push_back(std::move(pending));
  last_ = {true, methods_.size() - 1};
}

// Later AddSlot calls add to this interface, so its slots must follow before the next interface
// begins.
void ClassBuilderBase::BeginInterface(Class* interface, const void* table) {
  interfaces_.push_back({interface, table, {}});
}

bool ClassBuilderBase::HasInterface(const Class* interface) const {
  return std::any_of(interfaces_.begin(), interfaces_.end(),
                     [&](const PendingInterface& pending) { return pending.interface == interface; });
}

// Adds the interface's own bases first and then the interface itself, skipping those already
// listed. The interface must be built by now, as its list is copied. These entries have no table
// and no slots, which ResolveInterface and FindVirtualOverride both test for.
void ClassBuilderBase::Extends(Class* interface) {
  for (const InterfaceImpl& inherited : interface->interfaces) {
    if (!HasInterface(inherited.interface)) interfaces_.push_back({inherited.interface, nullptr, {}});
  }
  if (!HasInterface(interface)) interfaces_.push_back({interface, nullptr, {}});
}

void ClassBuilderBase::AddSlot(const char* name, const char* memberName, std::vector<Type> params, Class* returnType,
                               Invoker invoker, const void* target, size_t targetSize) {
  size_t bytes = std::min(targetSize, sizeof(Method::target));
  auto same = std::find_if(methods_.begin(), methods_.end(), [&](const PendingMethod& pending) {
    // Same invoker and same target bytes mean the same function, so the slot reuses the method
    // already listed instead of adding it twice.
    return pending.method.invoker == invoker && std::memcmp(pending.method.target, target, bytes) == 0;
  });
  size_t index = static_cast<size_t>(same - methods_.begin());
  if (same == methods_.end()) {
    const char* methodName = name;
    // When the implementing member has another name, the method becomes "Namespace.IFoo.Bar"
    // rather than plain "Bar".
    if (std::strcmp(name, memberName) != 0) {
      // An explicit implementation, named as the managed compiler names it.
      const Class* interface = interfaces_.back().interface;
      std::string explicitName = std::string(interface->nameSpace) + "." + interface->name + "." + name;
      char* kept = new char[explicitName.size() + 1];  // lives as long as the class
      std::memcpy(kept, explicitName.c_str(), explicitName.size() + 1);
      methodName = kept;
    }
    AddMethod(methodName, kMethodPublic | kMethodVirtual, std::move(params), returnType, invoker, target, targetSize);
    index = methods_.size() - 1;
  }
  // Stores an index, not a pointer, because `methods_` can still grow and move its elements.
  interfaces_.back().slots.push_back(index);
}

// Runs last: it turns the pending lists into permanent ones and empties them. For a value type
// `size` leaves out the header, for a class it includes it.
void ClassBuilderBase::Finish(Class* parent, bool isValueType, int32_t size, int32_t align, int32_t dataSize,
                              System::Object* (*rawNew)(void*), bool hasFinalizer) {
  Class& c = class_;
  bool primitive = IsPrimitiveCode(c.elementType);
  c.isValueType = isValueType;
  if (isValueType) {
    parent = c.isEnum ? System::Enum::StaticClass() : System::ValueType::StaticClass();
    // Only the general class code is replaced; a code set by Primitive stays.
    if (c.elementType == kElemClass) c.elementType = c.genericDefinition ? kElemGenericInst : kElemValueType;
    c.flags |= kTypeSealed;
  } else if (c.genericDefinition) {
    c.elementType = kElemGenericInst;
  }
  c.parent = parent;
  c.rawNew = rawNew;
  c.hasFinalizer = hasFinalizer || (parent && parent->hasFinalizer);
  // A value type of size 8 gets an instance size of 24 when boxed and a value size of 8. A
  // reference takes one pointer wherever it is stored.
  c.instanceSize = isValueType ? 16 + size : size;
  c.valueSize = isValueType ? size : static_cast<int32_t>(sizeof(void*));
  c.valueAlign = isValueType ? align : static_cast<int32_t>(alignof(void*));
  c.nativeDataSize = dataSize;

  std::vector<uint32_t> references;
  // A derived object holds its parent's fields at the same offsets, so it starts with the parent's
  // references.
  if (parent && !isValueType) references.assign(parent->referenceOffsets.begin(), parent->referenceOffsets.end());
  bool blittable = isValueType;
  std::vector<Field> fields;
  for (PendingField& pending : fields_) {
    pending.field.attributes = Keep(std::move(pending.attributes));
    fields.push_back(pending.field);
    // Static fields stay in the field list but take no part in the instance layout.
    if (pending.field.flags & kFieldStatic) continue;
    int32_t offset = pending.field.offset;
    if (pending.isReference) {
      references.push_back(static_cast<uint32_t>(offset));
      blittable = false;
      continue;
    }
    // The type must be ready before its reference offsets can be read.
    Class* type = pending.type->Ready();
    // Offsets inside a value type count from its boxed start, so the 16 header bytes come off. A
    // value at offset 24 with a reference at 24 puts that reference at 24 + 24 - 16 = 32.
    for (uint32_t inner : type->referenceOffsets) references.push_back(static_cast<uint32_t>(offset) + inner - 16);
    blittable = blittable && type->isBlittable;
  }
  if (!primitive) c.isBlittable = blittable;
  std::sort(references.begin(), references.end());
  // Read before the next line moves the vector's contents away.
  c.hasReferences = !references.empty();
  c.referenceOffsets = Keep(std::move(references));
  c.fields = Keep(std::move(fields));

  std::vector<Method> methods;
  for (PendingMethod& pending : methods_) {
    pending.method.params = Keep(std::move(pending.params));
    pending.method.attributes = Keep(std::move(pending.attributes));
    methods.push_back(pending.method);
  }
  c.methods = Keep(std::move(methods));
  std::vector<InterfaceImpl> interfaces;
  for (PendingInterface& pending : interfaces_) {
    std::vector<Method*> slots;
    // The methods are in permanent storage by now, so these pointers stay valid. Taken from the
    // temporary vector they would dangle.
    for (size_t index : pending.slots) slots.push_back(&c.methods[index]);
    interfaces.push_back({pending.interface, pending.table, Keep(std::move(slots))});
  }
  c.interfaces = Keep(std::move(interfaces));
  c.attributes = Keep(std::move(attributes_));

  if (c.declaringType) {
    // Appends at the end of the list, so nested classes stay in the order they were built.
    Class** link = &c.declaringType->firstNested;
    while (*link) link = &(*link)->nextNested;
    *link = &c;
  }
  // Comes after the fields are in place, because AddClass scans them for statics.
  Registry().AddClass(&c);
  // The liveness walk reads a static value's layout with the world stopped, when nothing
  // can build its type any more. Built once this class's layout is whole: the type may hold it.
  for (const PendingField& pending : fields_)
    if ((pending.field.flags & kFieldStatic) && !pending.isReference) pending.type->Ready();
}

// ---- lookups ------------------------------------------------------------------

namespace {

std::string Trim(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  size_t last = text.find_last_not_of(' ');
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first, last - first + 1));
}

Class* FindInAnyImage(std::string_view fullName);

// Splits "A,[B, asm],C[D]" at top-level commas into full type names, dropping the
// brackets and assembly names of assembly-qualified arguments.
bool SplitTypeArguments(std::string_view list, std::vector<std::string>& names) {
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    // A comma is assumed past the end so that the last argument is closed by the same code as the
    // others.
    char c = i < list.size() ? list[i] : ',';
    if (c == '[') ++depth;
    // A closing bracket without an opening one makes the whole list invalid.
    if (c == ']' && --depth < 0) return false;
    if (c != ',' || depth != 0) continue;
    std::string argument = Trim(list.substr(start, i - start));
    if (argument.size() >= 2 && argument.front() == '[' && argument.back() == ']') {
      argument = argument.substr(1, argument.size() - 2);
      int inner = 0;
      for (size_t j = 0; j < argument.size(); ++j) {
        if (argument[j] == '[') ++inner;
        if (argument[j] == ']') --inner;
        // Only a comma outside inner brackets starts the assembly name: "[B[X,Y], asm]" gives
        // "B[X,Y]".
        if (argument[j] == ',' && inner == 0) {
          argument = Trim(std::string_view(argument).substr(0, j));
          break;
        }
      }
    }
    // Refuses gaps such as "A,,B", and an empty list as well.
    if (argument.empty()) return false;
    names.push_back(std::move(argument));
    start = i + 1;
  }
  return depth == 0;
}

// A compiled-in instance of a generic class named with its type arguments.
Class* FindGenericInstance(const Image* image, std::string_view nameSpace, std::string_view name) {
  size_t open = name.find('[');
  if (open == std::string_view::npos || name.back() != ']') return nullptr;
  std::string_view definitionName = name.substr(0, open);
  auto classes = Registry().classesByImage.find(image);
  if (classes == Registry().classesByImage.end()) return nullptr;
  auto isInstance = [&](const Class* klass) {
    const Class* definition = klass->genericDefinition;
    return definition && definition->name == definitionName && definition->nameSpace == nameSpace;
  };
  // The arguments are looked up in every image: an image without an instance of the
  // definition must not look them up again, or each level of nesting multiplies the work.
  if (std::none_of(classes->second.begin(), classes->second.end(), isInstance)) return nullptr;
  std::vector<std::string> argumentNames;
  // Passes on what lies between the outer brackets: for "List[A]" the start is 5 and the length 7
  // - 4 - 2 = 1, which gives "A".
  if (!SplitTypeArguments(name.substr(open + 1, name.size() - open - 2), argumentNames)) return nullptr;
  std::vector<Class*> arguments;
  for (const std::string& argument : argumentNames) {
    Class* klass = FindInAnyImage(argument);
    if (!klass) return nullptr;
    arguments.push_back(klass);
  }
  // Compares class pointers, in order and number. It finds only instances already registered and
  // does not create one.
  for (Class* klass : classes->second) {
    if (isInstance(klass) &&
        std::equal(arguments.begin(), arguments.end(), klass->typeArguments.begin(), klass->typeArguments.end()))
      return klass;
  }
  return nullptr;
}

Class* FindInImage(const Image* image, std::string_view nameSpace, std::string_view name) {
  if (name.find('[') != std::string_view::npos) return FindGenericInstance(image, nameSpace, name);
  auto found = Registry().classesByImage.find(image);
  if (found == Registry().classesByImage.end()) return nullptr;
  for (Class* klass : found->second) {
    // Nested classes are reached through FindNested and generic instances by their arguments, so a
    // plain name must match neither.
    if (klass->declaringType || klass->genericDefinition) continue;
    if (klass->name == name && klass->nameSpace == nameSpace) return klass;
  }
  return nullptr;
}

// "Outer+Inner": a nested class under its declaring class, as reflection names it.
Class* FindNested(const Image* image, std::string_view nameSpace, std::string_view path) {
  size_t plus = path.find('+');
  Class* klass = FindInImage(image, nameSpace, path.substr(0, plus));
  // Goes one level down per '+': "Outer+Mid+Inner" finds Outer, then Mid among its nested classes,
  // then Inner among Mid's. A missing level gives null and ends the loop.
  while (klass && plus != std::string_view::npos) {
    path.remove_prefix(plus + 1);
    plus = path.find('+');
    std::string_view name = path.substr(0, plus);
    Class* nested = klass->firstNested;
    while (nested && nested->name != name) nested = nested->nextNested;
    klass = nested;
  }
  return klass;
}

// The rank of the array bounds that end a name ("[]" 1, "[,]" 2), 0 when none do.
int32_t TrailingArrayRank(std::string_view name) {
  size_t open = name.rfind('[');
  if (open == std::string_view::npos || open == 0 || name.back() != ']') return 0;
  std::string_view bounds = name.substr(open + 1, name.size() - open - 2);
  // Anything but commas between the brackets is a list of type arguments, so "List[A]" is no
  // array.
  if (bounds.find_first_not_of(',') != std::string_view::npos) return 0;
  // Capped at one above the limit. An oversized rank is thus still seen as an array, and
  // FindTypeInImage refuses it, without overflowing the cast.
  return static_cast<int32_t>(std::min<size_t>(bounds.size(), kMaxArrayRank)) + 1;
}

Class* FindTypeInImage(const Image* image, std::string_view nameSpace, std::string_view name) {
  if (int32_t rank = TrailingArrayRank(name)) {
    if (rank > static_cast<int32_t>(kMaxArrayRank)) return nullptr;
    // Takes off the last pair of brackets and looks up the rest: "Foo[][,]" is a rank 2 array
    // whose elements are "Foo[]".
    Class* element = FindTypeInImage(image, nameSpace, name.substr(0, name.rfind('[')));
    return element ? ArrayClassOf(element, rank)->Ready() : nullptr;
  }
  // Looks for '+' only before the first bracket, since one further on belongs to a type argument.
  if (name.substr(0, name.find('[')).find('+') != std::string_view::npos) return FindNested(image, nameSpace, name);
  return FindInImage(image, nameSpace, name);
}

Class* FindByFullName(const Image* image, std::string_view fullName) {
  size_t open = fullName.find('[');
  // Dots after the first bracket belong to type arguments. "Sys.List[App.Item]" splits into "Sys"
  // and "List[App.Item]".
  size_t dot = fullName.substr(0, open).rfind('.');
  std::string_view nameSpace = dot == std::string_view::npos ? std::string_view() : fullName.substr(0, dot);
  std::string_view name = dot == std::string_view::npos ? fullName : fullName.substr(dot + 1);
  return FindTypeInImage(image, nameSpace, name);
}

// A type argument's full name, in any image.
Class* FindInAnyImage(std::string_view fullName) {
  for (Image* image : Registry().images) {
    if (Class* klass = FindByFullName(image, fullName)) return klass;
  }
  return nullptr;
}

}  // namespace

namespace {
// Every bracket is a level of the lookup's recursion, and names come from data files too.
// Far more than any type the class library names needs.
constexpr size_t kMaxTypeNameBrackets = 128;

bool HasTooManyBrackets(std::string_view name) {
  return static_cast<size_t>(std::count(name.begin(), name.end(), '[')) > kMaxTypeNameBrackets;
}
}  // namespace

// Takes the name without nesting or array bounds; "Outer+Inner" and "Foo[]" are found only through
// FindClassByFullName.
Class* FindClass(const Image* image, std::string_view nameSpace, std::string_view name) {
  if (HasTooManyBrackets(name)) return nullptr;
  std::lock_guard lock(MetadataMutex());
  return FindInImage(image, nameSpace, name);
}

Class* FindClassByFullName(const Image* image, std::string_view fullName) {
  if (HasTooManyBrackets(fullName)) return nullptr;
  std::lock_guard lock(MetadataMutex());
  return FindByFullName(image, fullName);
}

// Starts at the class itself, so a class counts as its own parent here and in IsSubclassOf.
bool HasParent(const Class* klass, const Class* base) {
  for (const Class* c = klass; c; c = c->parent) {
    if (c == base) return true;
  }
  return false;
}

// The most derived class is searched first, so its implementation wins over one inherited from a
// parent.
const InterfaceImpl* FindInterface(const Class* klass, const Class* interface) {
  for (const Class* c = klass; c; c = c->parent) {
    for (const InterfaceImpl& impl : c->interfaces) {
      if (impl.interface == interface) return &impl;
    }
  }
  return nullptr;
}

const InterfaceCacheEntry* ResolveInterface(System::Object* object, Class* interface) {
  // The first word of the object is its vtable pointer, which together with the interface forms
  // the cache key.
  const void* vtable = *reinterpret_cast<const void* const*>(object);
  const InterfaceImpl* impl = FindInterface(object->GetClass(), interface);
  // An interface listed without a table has nothing to call through, so it fails like one that is
  // not implemented.
  if (!impl || !impl->table) ThrowInvalidCast();
  static std::mutex mutex;
  static auto* entries = new std::map<std::pair<const void*, const Class*>, InterfaceCacheEntry>();
  std::lock_guard lock(mutex);
  // Entries are not removed and map nodes do not move, so the returned pointer stays valid.
  // Threads that resolve the same pair get the same entry.
  auto [entry, added] = entries->try_emplace({vtable, interface}, InterfaceCacheEntry{vtable, impl->table});
  return &entry->second;
}

bool IsSubclassOf(const Class* klass, const Class* base, bool checkInterfaces) {
  if (HasParent(klass, base)) return true;
  return checkInterfaces && base->isInterface && FindInterface(klass, base) != nullptr;
}

bool IsAssignableTo(const Class* klass, const Class* target) {
  if (IsSubclassOf(klass, target, true)) return true;
  // Interfaces have no parent, yet whatever implements one is an object.
  if (target == System::Object::StaticClass()) return true;
  // Reference arrays are covariant.
  if (klass->rank > 0 && target->rank == klass->rank && klass->elementClass && target->elementClass &&
      !klass->elementClass->isValueType) {
    // Compares the element types, so an array of a derived class passes as an array of its base
    // with the same rank. Arrays of value types do not get here, because their elements are stored
    // inline and not as references.
    return IsAssignableTo(klass->elementClass, target->elementClass);
  }
  return false;
}

bool IsInstanceOf(const System::Object* object, const Class* target) {
  return object && IsAssignableTo(object->GetClass(), target);
}

// Searches from the derived class upwards, so a field hides one of the same name in a parent.
Field* FindField(Class* klass, std::string_view name) {
  for (Class* c = klass; c; c = c->parent) {
    for (Field& field : c->fields) {
      if (field.name == name) return &field;
    }
  }
  return nullptr;
}

// Looks at this class only, not at its parents. A negative `paramCount` accepts any number of
// parameters, and the first match in the list wins.
Method* FindMethod(Class* klass, std::string_view name, int paramCount) {
  for (Method& method : klass->methods) {
    if (method.name != name) continue;
    if (paramCount < 0 || static_cast<int>(method.params.size()) == paramCount) return &method;
  }
  return nullptr;
}

// The return type is left out of the comparison.
static bool SameSignature(const Method& a, const Method& b) {
  if (std::strcmp(a.name, b.name) != 0 || a.params.size() != b.params.size()) return false;
  for (size_t i = 0; i < a.params.size(); ++i) {
    if (a.params[i].klass != b.params[i].klass || a.params[i].byref != b.params[i].byref) return false;
  }
  return true;
}

Method* FindVirtualOverride(Class* objectClass, const Method* method) {
  // A method that is static or not virtual cannot be overridden, so it is its own answer.
  if (method->IsStatic() || !(method->flags & kMethodVirtual)) return const_cast<Method*>(method);
  Class* declaring = method->klass;
  if (declaring->isInterface) {
    // The class's own table says which method implements each slot.
    const InterfaceImpl* impl = FindInterface(objectClass, declaring);
    // Null when the class does not implement the interface, or lists it without slots.
    if (!impl || impl->methods.empty()) return nullptr;
    // The method's position in the interface is its slot number. `method` must therefore point
    // into the interface's own method list and not at a copy.
    return impl->methods[static_cast<size_t>(method - declaring->methods.data())];
  }
  if (!HasParent(objectClass, declaring)) return nullptr;
  // Stops before the declaring class, so the most derived override wins. If there is none, the
  // method itself is returned.
  for (Class* c = objectClass; c != declaring; c = c->parent) {
    for (Method& candidate : c->methods) {
      if ((candidate.flags & kMethodVirtual) && !candidate.IsStatic() && SameSignature(candidate, *method))
        return &candidate;
    }
  }
  return const_cast<Method*>(method);
}

// An attribute derived from the wanted class counts too. The record's class is made ready because
// its parent link is set by building.
bool HasAttribute(std::span<AttributeRecord> attributes, const Class* attributeClass) {
  return std::any_of(attributes.begin(), attributes.end(),
                     [&](const AttributeRecord& record) { return HasParent(record.klass->Ready(), attributeClass); });
}

bool IsReferenceClass(const Class* klass) { return !klass->isValueType; }

// ---- images -------------------------------------------------------------------

Image* FindImage(const char* nameOrFileName) {
  std::lock_guard lock(MetadataMutex());
  // Finds only images that have at least one registered class; the first match by name or file
  // name wins.
  for (Image* image : Registry().images) {
    if (std::strcmp(image->name, nameOrFileName) == 0 || std::strcmp(image->fileName, nameOrFileName) == 0)
      return image;
  }
  return nullptr;
}

// The count covers registered classes and grows as more are built.
int32_t ImageClassCount(const Image* image) {
  std::lock_guard lock(MetadataMutex());
  auto found = Registry().classesByImage.find(image);
  return found == Registry().classesByImage.end() ? 0 : static_cast<int32_t>(found->second.size());
}

Class* ImageClass(const Image* image, int32_t index) {
  std::lock_guard lock(MetadataMutex());
  auto found = Registry().classesByImage.find(image);
  if (found == Registry().classesByImage.end() || index < 0 ||
      static_cast<size_t>(index) >= found->second.size())
    return nullptr;
  // AddClass only appends, so an index below an earlier count still names the same class later.
  return found->second[static_cast<size_t>(index)];
}

}  // namespace rt
