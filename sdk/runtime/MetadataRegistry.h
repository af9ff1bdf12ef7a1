#pragma once
// The runtime's lists of images and their classes, guarded by the metadata mutex.

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "sdk/runtime/Metadata.h"

namespace rt {

// A class with static fields; the list is lock-free so it can be read while the world is stopped.
struct StaticRoot {
  Class* klass;
  StaticRoot* next;
};

struct MetadataRegistry {
  void AddClass(Class* klass);

  std::atomic<StaticRoot*> staticRoots{nullptr};
  std::vector<Image*> images;  // in order of their first class
  std::unordered_map<const Image*, std::vector<Class*>> classesByImage;
};

std::recursive_mutex& MetadataMutex();
MetadataRegistry& Registry();

}  // namespace rt
