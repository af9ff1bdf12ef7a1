/*
 * Keeps the lock-free list of self-registered static slots and searches the writable segments of
 * each loaded module for managed objects held in words no one registered. The search first gathers
 * two snapshots: the vtable pointers that registered classes install, and the address ranges
 * already known as roots. Each aligned word is then tested against both, and what is left is
 * reported with a readable location. Registration must come before the snapshots, or a slot's word
 * can still be reported.
 */
#include "sdk/runtime/Statics.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <unordered_set>

#include "sdk/runtime/Gc.h"
#include "sdk/runtime/MetadataRegistry.h"

namespace rt {
namespace {

// Head of the list, constant-initialised, so it is ready before any dynamic initialiser in another
// translation unit registers a slot.
std::atomic<StaticSlot*> gStaticSlots{nullptr};

// The C++ vtable pointer each registered class installs, read from a raw instance.
std::unordered_set<const void*> ManagedVtables() {
  std::vector<Class*> classes;
  {
    // Held only while the class pointers are copied, so the rawNew calls below run without this
    // lock.
    std::lock_guard lock(MetadataMutex());
    for (const auto& [image, list] : Registry().classesByImage) classes.insert(classes.end(), list.begin(), list.end());
  }
  std::unordered_set<const void*> vtables;
  for (Class* klass : classes) {
    if (!klass->rawNew || klass->instanceSize <= 0) continue;
    void* probe = ::operator new(static_cast<size_t>(klass->instanceSize), std::align_val_t{16});
    std::memset(probe, 0, static_cast<size_t>(klass->instanceSize));
    klass->rawNew(probe);
    // The vtable pointer is taken from the object's first word; nothing else in the probe is
    // looked at.
    vtables.insert(*static_cast<const void**>(probe));
    ::operator delete(probe, std::align_val_t{16});
  }
  return vtables;
}

// Addresses the runtime already knows as roots: registered static fields,
// self-registered statics and the class records (their System.Type objects).
struct KnownRoots {
  std::set<const void*> slots;
  std::vector<std::pair<const char*, const char*>> ranges;

  bool Contains(const void* word) const {
    if (slots.count(word)) return true;
    auto* at = static_cast<const char*>(word);
    return std::any_of(ranges.begin(), ranges.end(), [&](const auto& range) { return at >= range.first && at < range.second; });
  }
};

KnownRoots CollectKnownRoots() {
  KnownRoots known;
  std::lock_guard lock(MetadataMutex());
  for (const auto& [image, list] : Registry().classesByImage) {
    for (Class* klass : list) {
      auto* record = reinterpret_cast<const char*>(klass);
      known.ranges.emplace_back(record, record + sizeof(Class));
      for (const Field& field : klass->fields) {
        if (!(field.flags & kFieldStatic)) continue;
        auto* start = static_cast<const char*>(field.staticAddress);
        // At least one 8-byte word is covered: a valueSize of 4 still gives 8 bytes, while 24
        // covers three words.
        known.ranges.emplace_back(start, start + std::max(field.type->klass->valueSize, 8));
      }
    }
  }
  for (StaticSlot* slot = FirstStaticSlot(); slot; slot = slot->next) {
    auto* start = static_cast<const char*>(slot->address);
    known.ranges.emplace_back(start, start + std::max(slot->type->Ready()->valueSize, 8));
  }
  return known;
}

// Names the nearest symbol plus an offset when dladdr finds one, otherwise gives the offset from
// the module's load base.
std::string Describe(const void* address) {
  Dl_info info{};
  std::string text;
  if (dladdr(address, &info) && info.dli_sname && info.dli_saddr) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    text = status == 0 && demangled ? demangled : info.dli_sname;
    // The demangler allocates its result with malloc; on failure this is null, which free accepts.
    std::free(demangled);
    auto offset = static_cast<const char*>(address) - static_cast<const char*>(info.dli_saddr);
    if (offset) text += "+" + std::to_string(offset);
  } else {
    char offset[32];
    std::snprintf(offset, sizeof offset, "%#zx",
                  static_cast<size_t>(static_cast<const char*>(address) - static_cast<const char*>(info.dli_fbase)));
    text = std::string("unnamed static at ") + offset;
  }
  if (info.dli_fname && *info.dli_fname) text += std::string(" in ") + info.dli_fname;
  return text;
}

struct Scan {
  const std::unordered_set<const void*>* vtables;
  const KnownRoots* known;
  std::vector<UnregisteredStatic>* found;
};

// Reads whole segments, redzones between globals included, as the collector's root scan does.
__attribute__((no_sanitize("address"))) int ScanObject(dl_phdr_info* info, size_t, void* data) {
  auto& scan = *static_cast<Scan*>(data);
  // The collector's own bookkeeping points into its heap by design.
  if (info->dlpi_name && std::strstr(info->dlpi_name, "/libgc.so")) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || !(header.p_flags & PF_W)) continue;
    // Rounds up to pointer alignment: with 8-byte pointers, 0x1003 becomes 0x1008.
    uintptr_t start = (info->dlpi_addr + header.p_vaddr + sizeof(void*) - 1) & ~(sizeof(void*) - 1);
    // p_memsz rather than the file size, so zero-initialised data is scanned too.
    uintptr_t end = info->dlpi_addr + header.p_vaddr + header.p_memsz;
    for (uintptr_t at = start; at + sizeof(void*) <= end; at += sizeof(void*)) {
      auto* word = reinterpret_cast<void* const*>(at);
      void* target = *word;
      // Must precede the vtable test, which reads through target: an arbitrary integer in static
      // storage would otherwise be dereferenced.
      if (!target || !IsHeapBlockStart(target)) continue;
      if (!scan.vtables->count(*static_cast<const void* const*>(target))) continue;
      if (scan.known->Contains(word)) continue;
      scan.found->push_back({word, Describe(word)});
    }
  }
  // Zero tells dl_iterate_phdr to go on to the next module.
  return 0;
}

}  // namespace

void RegisterStatic(StaticSlot* slot) {
  // The liveness walk reads a value's layout with the world stopped, when nothing can
  // build its type any more.
  if (!slot->isReference) slot->type->Ready();
  slot->next = gStaticSlots.load(std::memory_order_relaxed);
  // A failed exchange reloads slot->next with the current head, so the empty body simply retries.
  // Release publishes the slot's fields to readers that acquire the head.
  while (!gStaticSlots.compare_exchange_weak(slot->next, slot, std::memory_order_release)) {
  }
}

StaticSlot* FirstStaticSlot() { return gStaticSlots.load(std::memory_order_acquire); }

std::vector<UnregisteredStatic> FindUnregisteredStatics() {
  std::unordered_set<const void*> vtables = ManagedVtables();
  KnownRoots known = CollectKnownRoots();
  std::vector<UnregisteredStatic> found;
  Scan scan{&vtables, &known, &found};
  dl_iterate_phdr(&ScanObject, &scan);
  return found;
}

}  // namespace rt
