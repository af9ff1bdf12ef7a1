/*
 * Compiles Metal source and wraps each resulting function in a Vulkan shader module.
 * Library::create hands the source to compileLibrary, then builds one Function per compiled entry
 * and gives up on the whole library if any module is missing.
 */
#include "sdk/apple/metal/vulkan/Library.h"

namespace mtlvk {

Function::Function(std::shared_ptr<Context> context, MTLDevice* device, CompiledFunction compiled)
    : context_(std::move(context)), device_(device), compiled_(std::move(compiled)) {
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // Vulkan wants bytes, the vector counts 32-bit words: 100 words make 400 bytes.
  info.codeSize = compiled_.spirv.size() * sizeof(uint32_t);
  info.pCode = compiled_.spirv.data();
  // A constructor cannot return failure, so module_ stays null and Library::create tests it.
  if (vkCreateShaderModule(context_->device(), &info, nullptr, &module_) != VK_SUCCESS)
    logError("cannot create the shader module of %s", compiled_.name.c_str());
}

Function::~Function() {
  if (module_ && !context_->inForkedChild()) vkDestroyShaderModule(context_->device(), module_, nullptr);
}

std::vector<MTLVertexAttribute> Function::vertexAttributes() const { return compiled_.inputs; }

std::shared_ptr<Library> Library::create(std::shared_ptr<Context> context, MTLDevice* device,
                                         const std::string& source, const MTLCompileOptions& options,
                                         NSErrorPtr* error) {
  std::vector<CompiledFunction> compiled;
  std::string message;
  if (!compileLibrary(source, options.preprocessorMacros, &compiled, &message, options.fastMathEnabled)) {
    // The caller may pass no error pointer; the log gets the message either way.
    if (error) *error = NSError::errorWithDomain(MTLLibraryErrorDomain, MTLLibraryErrorCompileFailure, message, "Compilation failed");
    logError("library compilation failed:\n%s", message.c_str());
    return nullptr;
  }
  std::shared_ptr<Library> library(new Library(device));
  for (CompiledFunction& function : compiled) {
    auto made = std::make_shared<Function>(context, device, std::move(function));
    if (!made->module()) return nullptr;
    library->functions_.push_back(std::move(made));
  }
  return library;
}

std::shared_ptr<MTLFunction> Library::newFunctionWithName(const std::string& name) {
  // Exact name match in compile order; the first hit wins, and an unknown name gives null.
  for (const auto& function : functions_)
    if (function->name() == name) return function;
  return nullptr;
}

std::vector<std::string> Library::functionNames() const {
  std::vector<std::string> names;
  for (const auto& function : functions_) names.push_back(function->name());
  return names;
}

}  // namespace mtlvk
