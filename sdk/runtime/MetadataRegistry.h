#pragma once
// The runtime's lists of images and their classes, guarded by the metadata mutex.

#include <mutex>
#include <unordered_map>
#include <vector>

#include "sdk/runtime/Metadata.h"

namespace rt {

struct MetadataRegistry {
  void AddClass(Class* klass);

  std::vector<Image*> images;  // in order of their first class
  std::unordered_map<const Image*, std::vector<Class*>> classesByImage;
};

std::recursive_mutex& MetadataMutex();
MetadataRegistry& Registry();

}  // namespace rt
