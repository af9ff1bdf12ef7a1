/*
 * Declares the compiled shader function and the library that owns a set of them. A Function keeps
 * its compiler output next to the shader module made from it, because pipeline creation reads the
 * bindings, group size and shared memory length from that output and takes the code from the
 * module.
 */
#pragma once

#include <memory>

#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/vulkan/Context.h"
#include "sdk/apple/metal/vulkan/ShaderCompiler.h"

namespace mtlvk {

class Function : public MTLFunction {
 public:
  Function(std::shared_ptr<Context> context, MTLDevice* device, CompiledFunction compiled);
  ~Function() override;
  MTLDevice* device() const override { return device_; }
  const std::string& name() const override { return compiled_.name; }
  MTLFunctionType functionType() const override { return compiled_.type; }
  std::vector<MTLVertexAttribute> vertexAttributes() const override;

  VkShaderModule module() const { return module_; }
  const CompiledFunction& compiled() const { return compiled_; }

 private:
  std::shared_ptr<Context> context_;
  MTLDevice* device_;
  CompiledFunction compiled_;
  // Null until the constructor succeeds in creating it; the destructor skips a null one.
  VkShaderModule module_ = VK_NULL_HANDLE;
};

class Library : public MTLLibrary {
 public:
  static std::shared_ptr<Library> create(std::shared_ptr<Context> context, MTLDevice* device,
                                         const std::string& source, const MTLCompileOptions& options,
                                         NSErrorPtr* error);
  MTLDevice* device() const override { return device_; }
  std::shared_ptr<MTLFunction> newFunctionWithName(const std::string& name) override;
  std::vector<std::string> functionNames() const override;

 private:
  Library(MTLDevice* device) : device_(device) {}
  MTLDevice* device_;
  // Shared ownership: a function handed out by newFunctionWithName outlives its library.
  std::vector<std::shared_ptr<Function>> functions_;
};

}  // namespace mtlvk
