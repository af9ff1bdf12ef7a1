/*
 * Keeps one process-wide table from names to native functions, with a mutex around each lookup and
 * change. Resolving is a lookup that turns a miss into a managed exception.
 */
#include "sdk/runtime/InternalCalls.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "sdk/runtime/Exception.h"

namespace rt {
namespace {

struct InternalCallTable {
  std::mutex mutex;
  std::unordered_map<std::string, const void*> functions;
};

InternalCallTable& Table() {
  // Never deleted, so the table outlives static destructors at exit.
  static InternalCallTable* table = new InternalCallTable();
  return *table;
}

}  // namespace

void AddInternalCall(const char* name, const void* function) {
  if (!name) return;
  InternalCallTable& table = Table();
  std::lock_guard lock(table.mutex);
  // A repeated name replaces the earlier function, but an RT_ICALL site that has already resolved
  // keeps its cached one.
  table.functions[name] = function;
}

const void* FindInternalCall(const char* name) {
  if (!name) return nullptr;
  InternalCallTable& table = Table();
  std::lock_guard lock(table.mutex);
  std::string key(name);
  if (auto found = table.functions.find(key); found != table.functions.end()) return found->second;
  // Registrations may name the method without its parameter list.
  size_t paren = key.find('(');
  if (paren != std::string::npos) {
    // "A::B(Int32)" falls back to "A::B", after the full name has failed.
    if (auto found = table.functions.find(key.substr(0, paren)); found != table.functions.end()) return found->second;
  }
  return nullptr;
}

const void* ResolveInternalCall(const char* name) {
  const void* function = FindInternalCall(name);
  if (!function) ThrowMissingMethod(name);
  return function;
}

}  // namespace rt
