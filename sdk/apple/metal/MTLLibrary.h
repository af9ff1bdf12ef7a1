#pragma once
// Shader libraries compiled at run time from source. The source language of
// this platform is GLSL (Vulkan dialect); resources are declared as
//   layout(set = 0, binding = N) buffer / uniform block -> buffer slot N
//   layout(set = 1, binding = N) texture*, image*, sampler* -> texture slot N
//   layout(set = 2, binding = N) sampler -> sampler slot N
// per stage, as the encoders' set*Buffer / set*Texture / set*SamplerState
// slots. A combined sampler in set 1 takes the texture and the sampler of slot N.
// One library may hold several entry points of different stages: each entry
// point is a block "#pragma stage(vertex|fragment|compute) name" ... up to the
// next pragma; text before the first pragma is shared by all of them.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/apple/foundation/NSError.h"
#include "sdk/apple/metal/MTLResource.h"


constexpr const char* MTLLibraryErrorDomain = "MTLLibraryErrorDomain";
constexpr NSInteger MTLLibraryErrorCompileFailure = 3;
constexpr NSInteger MTLLibraryErrorFunctionNotFound = 5;

struct MTLCompileOptions {
  // Preprocessor macros (name -> value; an empty value defines the name only).
  std::map<std::string, std::string> preprocessorMacros;
  // Off: float arithmetic is neither contracted nor relaxed in precision.
  bool fastMathEnabled = true;
};

enum MTLFunctionType : NSUInteger {
  MTLFunctionTypeVertex = 1,
  MTLFunctionTypeFragment = 2,
  MTLFunctionTypeKernel = 3,
};

// One input a vertex function reads (its `layout(location = N)`) and its type.
struct MTLVertexAttribute {
  NSUInteger attributeIndex = 0;
  bool active = true;
  MTLDataType attributeType = MTLDataTypeNone;
};

class MTLFunction : public MTLObject {
 public:
  virtual MTLDevice* device() const = 0;
  virtual const std::string& name() const = 0;
  virtual MTLFunctionType functionType() const = 0;
  // The vertex inputs by location, lowest first; empty for other stages.
  virtual std::vector<MTLVertexAttribute> vertexAttributes() const = 0;
  // Post-tessellation vertex functions name their patch; there are none here.
  MTLPatchType patchType() const { return MTLPatchTypeNone; }
  NSInteger patchControlPointCount() const { return 0; }
};

class MTLLibrary : public MTLObject {
 public:
  virtual MTLDevice* device() const = 0;
  // Null when no entry point has this name.
  virtual std::shared_ptr<MTLFunction> newFunctionWithName(const std::string& name) = 0;
  virtual std::vector<std::string> functionNames() const = 0;
};
