/*
 * Builds the Vulkan pipelines, pipeline layouts and samplers behind Metal's state objects. The
 * create functions check a descriptor against the rules and limits of the device before they hand
 * it to Vulkan, and return null when something fails. A layout is derived from the bindings of the
 * shader functions and has to exist before a pipeline is built on it. A render state compiles one
 * pipeline per fill mode and topology class: create makes the first so that errors show early, and
 * pipeline() makes the others on demand from the kept descriptor, under a mutex. Destructors leave
 * Vulkan alone in a forked child.
 */
#include "sdk/apple/metal/vulkan/Pipelines.h"

#include <algorithm>

#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"
#include "sdk/apple/metal/vulkan/Formats.h"

namespace mtlvk {

namespace {

// Reports a failure both ways: to the log in every case, and to the caller if it passed somewhere
// to put the error.
void fail(NSErrorPtr* error, const std::string& message) {
  logError("%s", message.c_str());
  if (error) *error = NSError::errorWithDomain("MTLPipelineErrorDomain", 1, message, "The pipeline state could not be created");
}

// The cast is unchecked, so the argument has to be a Function of this namespace; a different
// MTLFunction implementation would be misread. A null pointer stays null, which the callers test
// for.
std::shared_ptr<Function> asFunction(const std::shared_ptr<MTLFunction>& f) { return std::static_pointer_cast<Function>(f); }

// Tells which Metal argument slots a binding depends on, as one bit per slot in separate masks for
// buffers, textures and samplers.
StageSlotMask slotsRead(const ShaderBinding& b) {
  // The slot is taken modulo 32 to keep the shift within the word, so slot 35 sets the same bit as
  // slot 3.
  const uint32_t bit = 1u << (b.slot & 31);
  StageSlotMask mask;
  switch (b.type) {
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
      mask.buffers = bit;
      break;
    case VK_DESCRIPTOR_TYPE_SAMPLER:
      mask.samplers = bit;
      break;
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
      // One descriptor holds both an image and a sampler, so it depends on two slots of the same
      // number. From slot 16 on, just the texture is recorded.
      mask.textures = bit;
      if (b.slot < 16) mask.samplers = bit;
      break;
    default:
      mask.textures = bit;
      break;
  }
  return mask;
}

}  // namespace

// Collects the bindings of the given functions into one descriptor set layout and keeps a parallel
// list with the stage and slots of each. The caller passes either a vertex function with an
// optional fragment function, or a single kernel. On failure the message goes to *error, which
// must not be null.
std::unique_ptr<PipelineLayout> PipelineLayout::create(std::shared_ptr<Context> context,
                                                       const std::vector<const Function*>& functions,
                                                       std::string* error) {
  std::unique_ptr<PipelineLayout> layout(new PipelineLayout());
  // Set before the first call that can fail: the destructor does nothing without a context, so
  // handles made up to a later early return would otherwise leak.
  layout->context_ = context;
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  bool compute = false;
  for (const Function* function : functions) {
    compute |= function->functionType() == MTLFunctionTypeKernel;
    const bool fragment = function->functionType() == MTLFunctionTypeFragment;
    const VkShaderStageFlags stage = function->functionType() == MTLFunctionTypeVertex     ? VK_SHADER_STAGE_VERTEX_BIT
                                     : fragment                                            ? VK_SHADER_STAGE_FRAGMENT_BIT
                                                                                           : VK_SHADER_STAGE_COMPUTE_BIT;
    for (const ShaderBinding& b : function->compiled().bindings) {
      // One descriptor, no immutable samplers. The binding number comes from the compiled shader,
      // so functions that share a pipeline must not use the same number for different resources.
      bindings.push_back({b.binding, b.type, 1, stage, nullptr});
      StageBinding stageBinding;
      // Assigns just the ShaderBinding part of the derived object; the fields that StageBinding
      // adds are filled in by the next two lines.
      static_cast<ShaderBinding&>(stageBinding) = b;
      stageBinding.fragment = fragment;
      stageBinding.slots = slotsRead(b);
      layout->bindings_.push_back(stageBinding);
      // Entry 1 belongs to the fragment stage, entry 0 to the vertex or compute stage. The masks
      // gather the slots of every binding in that stage, so one test tells whether a changed slot
      // matters to the pipeline.
      StageSlotMask& stageMask = layout->slotMasks_[fragment ? 1 : 0];
      stageMask.buffers |= stageBinding.slots.buffers;
      stageMask.textures |= stageBinding.slots.textures;
      stageMask.samplers |= stageBinding.slots.samplers;
    }
  }
  // Pushed descriptors are the fast path; more resources than a push holds go
  // through descriptor sets of the command buffer.
  layout->pushed_ = bindings.size() <= context->maxPushDescriptors();
  VkDescriptorSetLayoutCreateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  // The flag decides how the layout can be used: with it descriptors are pushed into the command
  // buffer and no set may be allocated from the layout, without it they cannot be pushed.
  if (layout->pushed_) setInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  setInfo.bindingCount = uint32_t(bindings.size());
  setInfo.pBindings = bindings.data();
  if (vkCreateDescriptorSetLayout(context->device(), &setInfo, nullptr, &layout->setLayout_) != VK_SUCCESS) {
    *error = "the device cannot hold the " + std::to_string(bindings.size()) + " resources of the pipeline";
    return nullptr;
  }
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = 1;
  info.pSetLayouts = &layout->setLayout_;
  if (vkCreatePipelineLayout(context->device(), &info, nullptr, &layout->layout_) != VK_SUCCESS) {
    *error = "cannot create the pipeline layout";
    return nullptr;
  }
  // Comes last because a push template refers to the finished pipeline layout.
  if (layout->pushed_ && !layout->createPushTemplates(compute)) {
    *error = "cannot create the descriptor templates of the pipeline";
    return nullptr;
  }
  return layout;
}

// Makes one template for each entry of bindings_, in the same order, so the index of a binding is
// also the index of its template. If one fails, those already made stay in the list and go with
// the layout.
bool PipelineLayout::createPushTemplates(bool compute) {
  // Pushing through a one-entry template skips the driver's reading of a
  // whole write structure per descriptor.
  pushTemplates_.reserve(bindings_.size());
  for (const StageBinding& b : bindings_) {
    // Updates one descriptor at array element 0. The data offset of 0 means the pointer given at
    // push time must point straight at the descriptor's own info structure.
    VkDescriptorUpdateTemplateEntry entry{b.binding, 0, 1, b.type, 0, 0};
    VkDescriptorUpdateTemplateCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_UPDATE_TEMPLATE_CREATE_INFO};
    info.descriptorUpdateEntryCount = 1;
    info.pDescriptorUpdateEntries = &entry;
    info.templateType = VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_PUSH_DESCRIPTORS_KHR;
    // A template is tied to one bind point, so a kernel's layout needs compute here.
    info.pipelineBindPoint = compute ? VK_PIPELINE_BIND_POINT_COMPUTE : VK_PIPELINE_BIND_POINT_GRAPHICS;
    info.pipelineLayout = layout_;
    VkDescriptorUpdateTemplate handle = VK_NULL_HANDLE;
    if (vkCreateDescriptorUpdateTemplate(context_->device(), &info, nullptr, &handle) != VK_SUCCESS) return false;
    pushTemplates_.push_back(handle);
  }
  return true;
}

// Also runs for a layout whose creation stopped halfway. Templates go first, then the pipeline
// layout, then the set layout it was made from.
PipelineLayout::~PipelineLayout() {
  if (!context_ || context_->inForkedChild()) return;
  for (VkDescriptorUpdateTemplate t : pushTemplates_) vkDestroyDescriptorUpdateTemplate(context_->device(), t, nullptr);
  vkDestroyPipelineLayout(context_->device(), layout_, nullptr);
  vkDestroyDescriptorSetLayout(context_->device(), setLayout_, nullptr);
}

// Works out the attachment formats that build passes to Vulkan. It checks nothing; create does
// that before it gets here.
RenderPipelineState::RenderPipelineState(std::shared_ptr<Context> context, MTLDevice* device,
                                         const MTLRenderPipelineDescriptor& d)
    : context_(std::move(context)), device_(device), descriptor_(d) {
  setLabel(d.label);
  for (size_t i = 0; i < d.colorAttachments.size(); ++i) {
    if (d.colorAttachments[i].pixelFormat == MTLPixelFormatInvalid) continue;
    // Grows the list up to the last attachment in use and fills gaps with undefined formats, so
    // positions keep matching the shader's output indices. With attachments 0 and 2 in use the
    // list has three entries and entry 1 is undefined.
    targets_.colors.resize(i + 1, VK_FORMAT_UNDEFINED);
    targets_.colors[i] = pixelFormatInfo(d.colorAttachments[i].pixelFormat).format;
  }
  const PixelFormatInfo depth = pixelFormatInfo(d.depthAttachmentPixelFormat);
  const PixelFormatInfo stencil = pixelFormatInfo(d.stencilAttachmentPixelFormat);
  // A format fills a slot when it has the matching aspect. X32_Stencil8 given as the stencil
  // format sets stencil to the combined depth-stencil format, but given as the depth format it
  // leaves depth undefined.
  if (depth.aspect & VK_IMAGE_ASPECT_DEPTH_BIT) targets_.depth = depth.format;
  if (stencil.aspect & VK_IMAGE_ASPECT_STENCIL_BIT) targets_.stencil = stencil.format;
  // The cast works because each Vulkan sample bit has the value of its count: 4 samples are
  // VK_SAMPLE_COUNT_4_BIT, which is 4. A count of 0 becomes 1.
  targets_.samples = VkSampleCountFlagBits(std::max<NSUInteger>(d.rasterSampleCount, 1));
}

// Combinations that were not asked for are still null and are skipped.
RenderPipelineState::~RenderPipelineState() {
  if (context_->inForkedChild()) return;
  for (const auto& byClass : pipelines_)
    for (VkPipeline p : byClass)
      if (p) vkDestroyPipeline(context_->device(), p, nullptr);
}

// Runs the checks first, while nothing has been created, then makes the state, its layout, the
// vertex stream table and one pipeline. The order matters: build reads the layout and the slot
// mask set here.
std::shared_ptr<RenderPipelineState> RenderPipelineState::create(std::shared_ptr<Context> context, MTLDevice* device,
                                                                 const MTLRenderPipelineDescriptor& descriptor,
                                                                 NSErrorPtr* error) {
  auto vertex = asFunction(descriptor.vertexFunction);
  auto fragment = asFunction(descriptor.fragmentFunction);
  // A missing fragment function is allowed, as in a pass that writes depth alone; a missing vertex
  // function is not.
  if (!vertex || vertex->functionType() != MTLFunctionTypeVertex ||
      (fragment && fragment->functionType() != MTLFunctionTypeFragment)) {
    fail(error, "a render pipeline needs a vertex function and at most one fragment function");
    return nullptr;
  }
  if (descriptor.vertexDescriptor) {
    const VkPhysicalDeviceLimits& limits = context->properties().limits;
    for (const MTLVertexAttributeDescriptor& a : descriptor.vertexDescriptor->attributes) {
      if (a.format == MTLVertexFormatInvalid) continue;
      // The index is used below to read layouts and later as a shift count, so it has to be
      // checked before either.
      if (a.bufferIndex >= kMTLMaxBufferBindings) {
        fail(error, "a vertex attribute reads buffer " + std::to_string(a.bufferIndex) + ", past the " +
                        std::to_string(kMTLMaxBufferBindings) + " buffer bindings");
        return nullptr;
      }
      // The device takes no attribute it cannot read.
      VkFormatProperties properties{};
      // The properties start out zeroed and are left so for a format without a Vulkan equivalent.
      // Such a format then fails the same feature test as one the device does not support.
      if (const VkFormat format = vertexFormat(a.format); format != VK_FORMAT_UNDEFINED)
        vkGetPhysicalDeviceFormatProperties(context->physicalDevice(), format, &properties);
      // Strides are checked through the attributes that use them, so the layout of a buffer no
      // attribute reads is not looked at. A constant buffer is exempt because build gives it
      // stride 0 whatever the descriptor says.
      const MTLVertexBufferLayoutDescriptor& layout = descriptor.vertexDescriptor->layouts[a.bufferIndex];
      std::string fault;
      if (!(properties.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT))
        fault = "a vertex attribute of format " + std::to_string(a.format) + ", which the device cannot read";
      else if (a.offset > limits.maxVertexInputAttributeOffset)
        fault = "a vertex attribute at offset " + std::to_string(a.offset) + ", past the device's " +
                std::to_string(limits.maxVertexInputAttributeOffset);
      else if (layout.stepFunction != MTLVertexStepFunctionConstant && layout.stride > limits.maxVertexInputBindingStride)
        fault = "a vertex buffer stride of " + std::to_string(layout.stride) + ", past the device's " +
                std::to_string(limits.maxVertexInputBindingStride);
      if (!fault.empty()) {
        fail(error, fault);
        return nullptr;
      }
    }
  }
  // The device renders and blends only into formats that allow it, at sample counts it has.
  for (size_t i = 0; i < descriptor.colorAttachments.size(); ++i) {
    const MTLRenderPipelineColorAttachmentDescriptor& c = descriptor.colorAttachments[i];
    if (c.pixelFormat == MTLPixelFormatInvalid) continue;
    VkFormatProperties properties{};
    if (const VkFormat format = pixelFormatInfo(c.pixelFormat).format; format != VK_FORMAT_UNDEFINED)
      vkGetPhysicalDeviceFormatProperties(context->physicalDevice(), format, &properties);
    // Blending is a separate feature in Vulkan: a device may render into a format and still be
    // unable to blend into it, so that bit is asked for just when the attachment blends.
    const VkFormatFeatureFlags needed =
        VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | (c.blendingEnabled ? VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT : 0);
    // Compares with the full mask, since a nonzero result would also pass when one of two needed
    // bits is missing.
    if ((properties.optimalTilingFeatures & needed) != needed) {
      fail(error, "colour attachment " + std::to_string(i) + " of pixel format " + std::to_string(c.pixelFormat) +
                      (c.blendingEnabled ? " cannot be rendered into with blending" : " cannot be rendered into"));
      return nullptr;
    }
  }
  // Zero stands for one sample, as in the constructor.
  if (!device->supportsTextureSampleCount(std::max<NSUInteger>(descriptor.rasterSampleCount, 1))) {
    fail(error, "the device cannot render " + std::to_string(descriptor.rasterSampleCount) + " samples a pixel");
    return nullptr;
  }
  std::shared_ptr<RenderPipelineState> state(new RenderPipelineState(context, device, descriptor));
  std::vector<const Function*> functions = {vertex.get()};
  if (fragment) functions.push_back(fragment.get());
  std::string message;
  state->layout_ = PipelineLayout::create(context, functions, &message);
  if (!state->layout_) {
    fail(error, message);
    return nullptr;
  }
  if (descriptor.vertexDescriptor) {
    const MTLVertexDescriptor& vd = *descriptor.vertexDescriptor;
    for (const MTLVertexAttributeDescriptor& a : vd.attributes) {
      if (a.format == MTLVertexFormatInvalid) continue;
      // Marks the buffer slots that feed vertex attributes; build makes a vertex binding for each
      // marked slot.
      state->vertexBufferSlots_ |= 1u << a.bufferIndex;
      VertexStream& stream = state->vertexStreams_[a.bufferIndex];
      stream.stride = vd.layouts[a.bufferIndex].stride;
      stream.stepFunction = vd.layouts[a.bufferIndex].stepFunction;
      // Keeps the furthest byte an attribute of this buffer reads within one element. Float3 at
      // offset 0 and UChar4Normalized at offset 12 give max(12, 12 + 4) = 16. The last element
      // needs just these bytes, which can be fewer than the stride.
      stream.elementBytes = std::max<NSUInteger>(stream.elementBytes, a.offset + vertexFormatSize(a.format));
    }
  }
  // An unspecified class does not say what will be drawn, so triangles are built first; pipeline()
  // adds points or lines when a draw needs them.
  const MTLPrimitiveTopologyClass topology = descriptor.inputPrimitiveTopology == MTLPrimitiveTopologyClassUnspecified
                                                 ? MTLPrimitiveTopologyClassTriangle
                                                 : descriptor.inputPrimitiveTopology;
  // A reference into the table, so the result is stored where pipeline() looks for it and the
  // first draw of this kind does not compile again.
  VkPipeline& first = state->pipelines_[MTLTriangleFillModeFill][topology];
  first = state->build(MTLTriangleFillModeFill, topology);
  if (!first) {
    fail(error, "the device rejected the render pipeline '" + descriptor.label + "'");
    return nullptr;
  }
  return state;
}

// Returns the pipeline for a draw, compiling it on first use. A class named in the descriptor wins
// over the primitive type of the draw; the type counts when the class is unspecified. Line and
// line strip share one pipeline, as do triangle and triangle strip.
VkPipeline RenderPipelineState::pipeline(MTLTriangleFillMode mode, MTLPrimitiveType type) {
  MTLPrimitiveTopologyClass topology = descriptor_.inputPrimitiveTopology;
  if (topology == MTLPrimitiveTopologyClassUnspecified)
    topology = type == MTLPrimitiveTypePoint                                         ? MTLPrimitiveTopologyClassPoint
               : type == MTLPrimitiveTypeLine || type == MTLPrimitiveTypeLineStrip ? MTLPrimitiveTopologyClassLine
                                                                                   : MTLPrimitiveTopologyClassTriangle;
  // Held during the build too, so two threads that need the same pipeline do not both compile it
  // and lose one handle.
  std::lock_guard<std::mutex> guard(mutex_);
  VkPipeline& pipeline = pipelines_[mode == MTLTriangleFillModeLines][topology];
  // A failed build leaves null in the table: the caller gets null and the next call tries again.
  if (!pipeline) pipeline = build(mode, topology);
  return pipeline;
}

// Translates the kept descriptor into one Vulkan pipeline. It changes no member, so the caller
// stores the result, and it relies on create having checked formats and limits.
VkPipeline RenderPipelineState::build(MTLTriangleFillMode mode, MTLPrimitiveTopologyClass topology) const {
  const MTLRenderPipelineDescriptor& d = descriptor_;
  auto vertex = asFunction(d.vertexFunction);
  auto fragment = asFunction(d.fragmentFunction);
  VkPipelineShaderStageCreateInfo stages[2] = {};
  stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT,
               vertex->module(), "main", nullptr};
  if (fragment)
    stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT,
                 fragment->module(), "main", nullptr};

  std::vector<VkVertexInputBindingDescription> vertexBindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  if (d.vertexDescriptor) {
    // The attribute's index becomes its shader location, so unused entries are skipped without
    // renumbering the rest.
    for (uint32_t i = 0; i < kMTLMaxVertexAttributes; ++i) {
      const MTLVertexAttributeDescriptor& a = d.vertexDescriptor->attributes[i];
      if (a.format != MTLVertexFormatInvalid)
        attributes.push_back({i, uint32_t(a.bufferIndex), vertexFormat(a.format), uint32_t(a.offset)});
    }
    // Binding numbers equal Metal buffer indices, which lets an attribute's bufferIndex be used
    // unchanged above.
    for (uint32_t slot = 0; slot < kMTLMaxBufferBindings; ++slot) {
      if (!(vertexBufferSlots_ & (1u << slot))) continue;
      const MTLVertexBufferLayoutDescriptor& l = d.vertexDescriptor->layouts[slot];
      const bool constant = l.stepFunction == MTLVertexStepFunctionConstant;
      if (l.stepFunction == MTLVertexStepFunctionPerInstance && l.stepRate != 1)
        logError("vertex buffer %u steps every %lu instances; every instance is used", slot, l.stepRate);
      // Stride 0 makes every vertex read the same element, which is how a constant step function
      // is expressed. The vertex rate given with it then has no effect on what is read.
      vertexBindings.push_back({slot, constant ? 0 : uint32_t(l.stride),
                                l.stepFunction == MTLVertexStepFunctionPerInstance ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                                                   : VK_VERTEX_INPUT_RATE_VERTEX});
    }
  }
  VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vertexInput.vertexBindingDescriptionCount = uint32_t(vertexBindings.size());
  vertexInput.pVertexBindingDescriptions = vertexBindings.data();
  vertexInput.vertexAttributeDescriptionCount = uint32_t(attributes.size());
  vertexInput.pVertexAttributeDescriptions = attributes.data();

  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  // Names the class by its list form. The exact topology is dynamic, so a strip can be drawn with
  // this pipeline, but Vulkan holds the dynamic value to the same class unless the device lifts
  // that rule.
  assembly.topology = topology == MTLPrimitiveTopologyClassPoint  ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST
                      : topology == MTLPrimitiveTopologyClassLine ? VK_PRIMITIVE_TOPOLOGY_LINE_LIST
                                                                  : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // Just the counts are fixed; the rectangles are dynamic state and need no pointers here.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = mode == MTLTriangleFillModeLines ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
  raster.rasterizerDiscardEnable = !d.rasterizationEnabled;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = targets_.samples;
  multisample.alphaToCoverageEnable = d.alphaToCoverageEnabled;
  // Left zeroed because the depth and stencil settings in use are dynamic. Depth bounds testing is
  // not among them and stays off.
  VkPipelineDepthStencilStateCreateInfo depthStencil{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};

  // Entries start zeroed, so a gap between attachments has blending off and an empty write mask.
  // The size matches the format list, as Vulkan requires, and the constructor made that list long
  // enough for each valid attachment index below.
  std::vector<VkPipelineColorBlendAttachmentState> blends(targets_.colors.size());
  for (size_t i = 0; i < d.colorAttachments.size(); ++i) {
    const MTLRenderPipelineColorAttachmentDescriptor& c = d.colorAttachments[i];
    if (c.pixelFormat == MTLPixelFormatInvalid) continue;
    VkPipelineColorBlendAttachmentState& b = blends[i];
    b.blendEnable = c.blendingEnabled;
    b.srcColorBlendFactor = blendFactor(c.sourceRGBBlendFactor);
    b.dstColorBlendFactor = blendFactor(c.destinationRGBBlendFactor);
    b.colorBlendOp = blendOp(c.rgbBlendOperation);
    b.srcAlphaBlendFactor = blendFactor(c.sourceAlphaBlendFactor);
    b.dstAlphaBlendFactor = blendFactor(c.destinationAlphaBlendFactor);
    b.alphaBlendOp = blendOp(c.alphaBlendOperation);
    // Metal's mask bits run alpha, blue, green, red from bit 0.
    b.colorWriteMask = ((c.writeMask & MTLColorWriteMaskRed) ? VK_COLOR_COMPONENT_R_BIT : 0) |
                       ((c.writeMask & MTLColorWriteMaskGreen) ? VK_COLOR_COMPONENT_G_BIT : 0) |
                       ((c.writeMask & MTLColorWriteMaskBlue) ? VK_COLOR_COMPONENT_B_BIT : 0) |
                       ((c.writeMask & MTLColorWriteMaskAlpha) ? VK_COLOR_COMPONENT_A_BIT : 0);
  }
  VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blend.attachmentCount = uint32_t(blends.size());
  blend.pAttachments = blends.data();

  // Whatever is listed here is ignored in the pipeline and must be set in the command buffer
  // before a draw. In return one pipeline serves different cull modes, depth-stencil states and
  // blend constants.
  std::vector<VkDynamicState> dynamicStates = {
      VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_CULL_MODE, VK_DYNAMIC_STATE_FRONT_FACE,
      VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY, VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE, VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE,
      VK_DYNAMIC_STATE_DEPTH_COMPARE_OP, VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE, VK_DYNAMIC_STATE_STENCIL_OP,
      VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK, VK_DYNAMIC_STATE_STENCIL_WRITE_MASK, VK_DYNAMIC_STATE_STENCIL_REFERENCE,
      VK_DYNAMIC_STATE_DEPTH_BIAS, VK_DYNAMIC_STATE_DEPTH_BIAS_ENABLE, VK_DYNAMIC_STATE_BLEND_CONSTANTS};
  // Without this support the clamp keeps the zero value from the rasterization state above, which
  // is off.
  if (context_->hasDynamicDepthClamp()) dynamicStates.push_back(VK_DYNAMIC_STATE_DEPTH_CLAMP_ENABLE_EXT);
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = uint32_t(dynamicStates.size());
  dynamic.pDynamicStates = dynamicStates.data();

  // Chained into the create info in place of a render pass object: with dynamic rendering the
  // pipeline is told just the attachment formats, and they have to agree with those of the pass it
  // is used in.
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = uint32_t(targets_.colors.size());
  rendering.pColorAttachmentFormats = targets_.colors.data();
  rendering.depthAttachmentFormat = targets_.depth;
  rendering.stencilAttachmentFormat = targets_.stencil;

  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &rendering};
  // The second array entry stays zeroed without a fragment function and must not be counted.
  info.stageCount = fragment ? 2 : 1;
  info.pStages = stages;
  info.pVertexInputState = &vertexInput;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depthStencil;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = layout_->handle();
  // Vulkan leaves the handle null when creation fails, so null is the failure signal and the
  // result code is not needed.
  VkPipeline pipeline = VK_NULL_HANDLE;
  vkCreateGraphicsPipelines(context_->device(), VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
  return pipeline;
}

// Checks the kernel's group size and shared memory against the device before creating anything, so
// that the error can name the limit that was passed.
std::shared_ptr<ComputePipelineState> ComputePipelineState::create(std::shared_ptr<Context> context,
                                                                   MTLDevice* device,
                                                                   const MTLComputePipelineDescriptor& descriptor,
                                                                   NSErrorPtr* error) {
  auto function = asFunction(descriptor.computeFunction);
  if (!function || function->functionType() != MTLFunctionTypeKernel) {
    fail(error, "a compute pipeline needs a compute function");
    return nullptr;
  }
  // The device runs no group larger than its limits, along an axis or in all.
  const VkPhysicalDeviceLimits& limits = context->properties().limits;
  const uint32_t* local = function->compiled().localSize;
  // The first factor is widened so that the product is computed in 64 bits: 2048 * 2048 * 1024 is
  // 2^32, which would wrap to 0 in 32 bits and pass the test.
  if (local[0] > limits.maxComputeWorkGroupSize[0] || local[1] > limits.maxComputeWorkGroupSize[1] ||
      local[2] > limits.maxComputeWorkGroupSize[2] ||
      uint64_t(local[0]) * local[1] * local[2] > limits.maxComputeWorkGroupInvocations) {
    fail(error, function->name() + " runs groups of " + std::to_string(local[0]) + "x" + std::to_string(local[1]) + "x" +
                    std::to_string(local[2]) + " threads; the device runs at most " +
                    std::to_string(limits.maxComputeWorkGroupInvocations) + " threads a group");
    return nullptr;
  }
  // Nor does it keep more shared memory for a group than its limit.
  const uint64_t shared = function->compiled().sharedMemoryLength;
  if (shared > limits.maxComputeSharedMemorySize) {
    // The count stops at its largest when a length is not worked out or overflows.
    const std::string declared =
        shared == UINT64_MAX ? "more shared memory than can be counted" : std::to_string(shared) + " bytes of shared memory";
    fail(error, function->name() + " declares " + declared + "; the device keeps at most " +
                    std::to_string(limits.maxComputeSharedMemorySize) + " a group");
    return nullptr;
  }
  std::shared_ptr<ComputePipelineState> state(new ComputePipelineState(context, device));
  state->setLabel(descriptor.label);
  state->function_ = function;
  std::string message;
  state->layout_ = PipelineLayout::create(context, {function.get()}, &message);
  if (!state->layout_) {
    fail(error, message);
    return nullptr;
  }
  VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  // Grids larger than the device's group limit run as several dispatches from a base group.
  info.flags = VK_PIPELINE_CREATE_DISPATCH_BASE_BIT;
  info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT,
                function->module(), "main", nullptr};
  info.layout = state->layout_->handle();
  if (vkCreateComputePipelines(context->device(), VK_NULL_HANDLE, 1, &info, nullptr, &state->pipeline_) !=
      VK_SUCCESS) {
    fail(error, "the device rejected the compute pipeline of " + function->name());
    return nullptr;
  }
  return state;
}

// The pipeline can be null if creation stopped early.
ComputePipelineState::~ComputePipelineState() {
  if (pipeline_ && !context_->inForkedChild()) vkDestroyPipeline(context_->device(), pipeline_, nullptr);
}

// The limit of the device, the same for each compute pipeline and not worked out from the kernel.
NSUInteger ComputePipelineState::maxTotalThreadsPerThreadgroup() const {
  return context_->properties().limits.maxComputeWorkGroupInvocations;
}

// Keeps the descriptor and makes no Vulkan object, since render pipelines here leave depth and
// stencil settings dynamic.
DepthStencilState::DepthStencilState(MTLDevice* device, const MTLDepthStencilDescriptor& descriptor)
    : device_(device), descriptor_(descriptor) {
  setLabel(descriptor.label);
}

std::shared_ptr<SamplerState> SamplerState::create(std::shared_ptr<Context> context, MTLDevice* device,
                                                   const MTLSamplerDescriptor& d) {
  // Pixel coordinates take one filter, no mipmap blending, no wrapping across
  // an edge of s or t, no anisotropy and no comparison; the device takes no
  // such sampler.
  const auto clamps = [](MTLSamplerAddressMode mode) {
    // Mirror-clamp-to-edge is left out on purpose: it repeats the image once mirrored, which
    // Vulkan does not allow with pixel coordinates.
    return mode == MTLSamplerAddressModeClampToEdge || mode == MTLSamplerAddressModeClampToZero ||
           mode == MTLSamplerAddressModeClampToBorderColor;
  };
  // The r axis is not tested, because the restriction covers two axes.
  if (!d.normalizedCoordinates &&
      (d.minFilter != d.magFilter || d.mipFilter == MTLSamplerMipFilterLinear || !clamps(d.sAddressMode) ||
       !clamps(d.tAddressMode) || d.maxAnisotropy > 1 || d.compareFunction != MTLCompareFunctionNever)) {
    logError("a sampler of pixel coordinates needs one filter, no linear mipmap filter, clamped s and t, no "
             "anisotropy and no comparison");
    return nullptr;
  }
  // Only a mipmapped sampler hands its level clamps to the device, which takes no
  // crossed ones; a clamp that is not a number fails every comparison, so test the order.
  if (d.normalizedCoordinates && d.mipFilter != MTLSamplerMipFilterNotMipmapped && !(d.lodMinClamp <= d.lodMaxClamp)) {
    logError("a sampler's lowest level clamp %g passes its highest %g", d.lodMinClamp, d.lodMaxClamp);
    return nullptr;
  }
  std::shared_ptr<SamplerState> state(new SamplerState(context, device));
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = d.magFilter == MTLSamplerMinMagFilterLinear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.minFilter = d.minFilter == MTLSamplerMinMagFilterLinear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  // A sampler without mipmapping gets NEAREST here, which together with the small level range set
  // below keeps it on level 0.
  info.mipmapMode = d.mipFilter == MTLSamplerMipFilterLinear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = addressMode(d.sAddressMode);
  info.addressModeV = addressMode(d.tAddressMode);
  info.addressModeW = addressMode(d.rAddressMode);
  // Anisotropy is an optional device feature; where it is absent the request is dropped and the
  // sampler still works.
  info.anisotropyEnable = d.maxAnisotropy > 1 && context->features().samplerAnisotropy;
  info.maxAnisotropy = float(std::min<NSUInteger>(d.maxAnisotropy, 16));
  // The Never function doubles as the sign for no comparison, so such a sampler returns texels and
  // not comparison results.
  info.compareEnable = d.compareFunction != MTLCompareFunctionNever;
  info.compareOp = compareOp(d.compareFunction);
  // Without mipmapping only level 0 is read, whatever the clamps say; the
  // quarter level keeps the minification filter for minified reads. Pixel
  // coordinates take no level of detail at all.
  const bool notMipmapped = d.mipFilter == MTLSamplerMipFilterNotMipmapped;
  info.minLod = !d.normalizedCoordinates || notMipmapped ? 0.0f : d.lodMinClamp;
  // With clamps of 2 and 5, a mipmapped sampler gets the range 2 to 5, one without mipmapping 0 to
  // 0.25, and one with pixel coordinates 0 to 0. A level of 0.25 still rounds to 0, yet being
  // above 0 it counts as minified.
  info.maxLod = !d.normalizedCoordinates ? 0.0f : notMipmapped ? 0.25f : d.lodMaxClamp;
  info.borderColor = d.borderColor == MTLSamplerBorderColorOpaqueWhite   ? VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE
                     : d.borderColor == MTLSamplerBorderColorOpaqueBlack ? VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK
                                                                         : VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  // Clamp-to-zero reads the border too, on whichever axis asks for it. The device
  // keeps one border a sampler: beside it, a border-colour axis reads zero as well.
  for (MTLSamplerAddressMode mode : {d.sAddressMode, d.tAddressMode, d.rAddressMode})
    if (mode == MTLSamplerAddressModeClampToZero) info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  info.unnormalizedCoordinates = !d.normalizedCoordinates;
  // On failure sampler_ is not a usable handle, so the half-made state is dropped and the caller
  // gets null.
  if (vkCreateSampler(context->device(), &info, nullptr, &state->sampler_) != VK_SUCCESS) return nullptr;
  return state;
}

SamplerState::~SamplerState() {
  if (sampler_ && !context_->inForkedChild()) vkDestroySampler(context_->device(), sampler_, nullptr);
}

}  // namespace mtlvk
