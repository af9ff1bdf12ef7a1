#include <gtest/gtest.h>

#include <initializer_list>

#include "sdk/apple/metal/vulkan/Context.h"

namespace {

constexpr VkMemoryPropertyFlags kLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                                kVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                kCoherent = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                kCached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

// Host memory wrapped for the GPU is read and written by the host with no
// flush or invalidation, so only a coherent type may hold it.
TEST(MetalMemoryType, ImportedHostMemoryTakesOnlyCoherentTypes) {
  struct Case {
    const char* name;
    std::initializer_list<VkMemoryPropertyFlags> types;
    uint32_t typeBits;
    int chosen;
  } cases[] = {
      {"coherent after a cached, non-coherent type", {kLocal, kVisible | kCached, kVisible | kCoherent}, 0b111, 2},
      {"one type for everything", {kLocal | kVisible | kCoherent | kCached}, 0b1, 0},
      {"only non-coherent host-visible types", {kLocal, kVisible | kCached}, 0b11, -1},
      {"the coherent type not allowed", {kVisible | kCached, kVisible | kCoherent}, 0b01, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VkPhysicalDeviceMemoryProperties properties{};
    for (VkMemoryPropertyFlags flags : c.types) properties.memoryTypes[properties.memoryTypeCount++].propertyFlags = flags;
    EXPECT_EQ(mtlvk::importedMemoryType(properties, c.typeBits), c.chosen);
  }
}

}  // namespace
