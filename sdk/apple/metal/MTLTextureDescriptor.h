/*
 * Collects the properties of a texture or sampler before a device creates it. The defaults give a
 * 1x1 2D texture with one level, in shared storage and readable by shaders; the factory functions
 * start from them and change only size, format, level count and type.
 */
#pragma once

#include <string>

#include "sdk/apple/metal/MTLTypes.h"

struct MTLTextureDescriptor {
  MTLTextureType textureType = MTLTextureType2D;
  MTLPixelFormat pixelFormat = MTLPixelFormatRGBA8Unorm;
  NSUInteger width = 1;
  NSUInteger height = 1;
  NSUInteger depth = 1;
  NSUInteger mipmapLevelCount = 1;
  NSUInteger sampleCount = 1;
  NSUInteger arrayLength = 1;
  MTLResourceOptions resourceOptions = MTLResourceStorageModeShared;
  MTLTextureUsage usage = MTLTextureUsageShaderRead;

  /* Reads bits 4-7 of the options: 0x21 gives 2, private storage. */
  MTLStorageMode storageMode() const {
    return MTLStorageMode((resourceOptions >> MTLResourceStorageModeShift) & 0xf);
  }
  /* Clears the old mode before setting the new one and keeps the other fields: 0x101 set to
     Memoryless becomes 0x131. */
  void setStorageMode(MTLStorageMode mode) {
    resourceOptions = (resourceOptions & ~(NSUInteger(0xf) << MTLResourceStorageModeShift)) |
                      (NSUInteger(mode) << MTLResourceStorageModeShift);
  }

  /* A mipmapped texture gets the full chain down to 1x1, counted from the larger side: 1024x256
     gives 11 levels. Zero sizes count as 1 there, but stay 0 in the descriptor. */
  static MTLTextureDescriptor texture2DDescriptorWithPixelFormat(MTLPixelFormat format, NSUInteger width,
                                                                 NSUInteger height, bool mipmapped);
  /* Builds the 2D descriptor of one square face, then changes its type; arrayLength stays 1 for
     the whole cube. */
  static MTLTextureDescriptor textureCubeDescriptorWithPixelFormat(MTLPixelFormat format, NSUInteger size,
                                                                   bool mipmapped);
};

struct MTLSamplerDescriptor {
  MTLSamplerMinMagFilter minFilter = MTLSamplerMinMagFilterNearest;
  MTLSamplerMinMagFilter magFilter = MTLSamplerMinMagFilterNearest;
  MTLSamplerMipFilter mipFilter = MTLSamplerMipFilterNotMipmapped;
  NSUInteger maxAnisotropy = 1;
  MTLSamplerAddressMode sAddressMode = MTLSamplerAddressModeClampToEdge;
  MTLSamplerAddressMode tAddressMode = MTLSamplerAddressModeClampToEdge;
  MTLSamplerAddressMode rAddressMode = MTLSamplerAddressModeClampToEdge;
  MTLSamplerBorderColor borderColor = MTLSamplerBorderColorTransparentBlack;
  bool normalizedCoordinates = true;
  float lodMinClamp = 0.0f;
  /* The largest finite float, so the level of detail has no practical upper limit. */
  float lodMaxClamp = 3.402823466e+38f;
  MTLCompareFunction compareFunction = MTLCompareFunctionNever;
  bool supportArgumentBuffers = false;
  std::string label;
};
