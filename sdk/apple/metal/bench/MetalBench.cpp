// One frame of 1,000 draws of a 1,000-triangle mesh at 1280x720, through the
// stand-in and through plain Vulkan calls on the same device. The ratio of the
// two is the stand-in's cost; it should stay close to 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdk/apple/foundation/NSError.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/MTLPipeline.h"
#include "sdk/apple/metal/MTLRenderPass.h"
#include "sdk/apple/metal/vulkan/Context.h"
#include "sdk/apple/metal/vulkan/ShaderCompiler.h"

namespace {

// The 1,000 draws fill the 40 by 25 grid that Mesh::offset lays out, so a change to kDraws needs a
// change there too. One frame comes to a million triangles.
constexpr int kDraws = 1000, kTriangles = 1000, kWidth = 1280, kHeight = 720;

// Both sides read the draw offset from a uniform buffer written per draw.
const char* kShaders = R"(
#version 450
#pragma stage(vertex) benchVertex
layout(location = 0) in vec3 position;
layout(set = 0, binding = 1) uniform Offset { vec4 offset; };
void main() { gl_Position = vec4(position * 0.05 + offset.xyz, 1.0); }
#pragma stage(fragment) benchFragment
layout(location = 0) out vec4 color;
void main() { color = vec4(0.2, 0.6, 0.9, 1.0); }
)";

// A fan of thin triangles around the origin, and where each draw puts it.
struct Mesh {
  // Three floats per vertex, 12 bytes, which is the stride both pipelines declare.
  std::vector<float> vertices;
  std::vector<uint16_t> indices;
  // Builds one centre vertex and kTriangles + 1 rim vertices, 1,002 in all, then 3,000 indices.
  // The rim's first and last vertices sit at the same angle, 0 and a full turn, so the last
  // triangle closes the circle without wrapping its index.
  Mesh() {
    auto vertex = [this](float x, float y) {
      vertices.push_back(x);
      vertices.push_back(y);
      // The vertex shader scales z by 0.05 as well, so depth ends at 0.025, inside the 0 to 1 clip
      // range.
      vertices.push_back(0.5f);
    };
    vertex(0, 0);
    for (int i = 0; i <= kTriangles; ++i) {
      const float a = 6.2831853f * float(i) / kTriangles;
      vertex(std::cos(a), std::sin(a));
    }
    // Triangle i joins the centre to rim vertices i + 1 and i + 2: the first is 0, 1, 2 and the
    // last 0, 1000, 1001. The highest index is kTriangles + 1, which has to fit in 16 bits.
    for (int i = 0; i < kTriangles; ++i) {
      indices.push_back(0);
      indices.push_back(uint16_t(i + 1));
      indices.push_back(uint16_t(i + 2));
    }
  }
  // Places a draw by column (draw % 40) and row (draw / 40, integer division). Draw 499 is column
  // 19, row 12, which gives x = 0.95 - 0.975 = -0.025 and y = 0.96 - 0.96 = 0. With the shader's
  // radius of 0.05 that disc covers the origin, as does draw 500 at x = 0.025. Four floats match
  // the 16-byte vec4 of the uniform block, though the shader reads only xyz.
  static void offset(int draw, float out[4]) {
    out[0] = float(draw % 40) / 20.0f - 0.975f;
    out[1] = float(draw / 40) / 12.5f - 0.96f;
    out[2] = out[3] = 0;
  }
};

// The centre of the frame lies inside one of the draws whichever way y points:
// it must hold the fragment colour (0.2, 0.6, 0.9, 1) as BGRA bytes.
bool FrameCentreHasMeshColour(MTLDevice& device, MTLCommandQueue& queue, MTLTexture* frame) {
  auto readback = device.newBufferWithLength(4, MTLResourceStorageModeShared);
  auto cb = queue.commandBuffer();
  auto blit = cb->blitCommandEncoder();
  blit->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
      frame, 0, 0, {kWidth / 2, kHeight / 2, 0}, {1, 1, 1}, readback.get(), 0, 4, 4);
  blit->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();
  const auto* bgra = static_cast<const uint8_t*>(readback->contents());
  // Blue comes first: 0.9 * 255 = 229.5, 0.6 * 255 = 153, 0.2 * 255 = 51, and alpha is 255. Blue
  // falls halfway between two byte values and may round either way, hence the tolerance of 1
  // below.
  const int expected[4] = {230, 153, 51, 255};
  for (int i = 0; i < 4; ++i)
    if (std::abs(int(bgra[i]) - expected[i]) > 1) return false;
  return true;
}

// Everything up to the loop is setup and stays out of the measured time. One iteration records,
// commits and waits for a whole frame, the same span that VulkanFrame::render covers.
void StandInFrame(benchmark::State& state) {
  auto device = MTLCopySystemDefaultDevice();
  if (!device) return state.SkipWithError("no device");
  NSErrorPtr error;
  auto library = device->newLibraryWithSource(kShaders, MTLCompileOptions(), &error);
  auto vertexDescriptor = std::make_shared<MTLVertexDescriptor>();
  // The position comes from buffer index 0, where the loop binds the mesh; index 1 is left for the
  // draw offset, matching binding = 1 in the shader.
  vertexDescriptor->attributes[0] = {MTLVertexFormatFloat3, 0, 0};
  vertexDescriptor->layouts[0].stride = 12;
  MTLRenderPipelineDescriptor pd;
  pd.vertexFunction = library->newFunctionWithName("benchVertex");
  pd.fragmentFunction = library->newFunctionWithName("benchFragment");
  pd.vertexDescriptor = vertexDescriptor;
  // Has to agree with the format of the texture created below, which the pass renders into.
  pd.colorAttachments[0].pixelFormat = MTLPixelFormatBGRA8Unorm;
  auto pipeline = library ? device->newRenderPipelineStateWithDescriptor(pd, &error) : nullptr;
  if (!pipeline) return state.SkipWithError(error ? error->localizedDescription().c_str() : "no pipeline");

  const Mesh mesh;
  auto vertexBuffer = device->newBufferWithBytes(mesh.vertices.data(), mesh.vertices.size() * 4, MTLResourceStorageModeShared);
  auto indexBuffer = device->newBufferWithBytes(mesh.indices.data(), mesh.indices.size() * 2, MTLResourceStorageModeShared);
  MTLTextureDescriptor td =
      MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatBGRA8Unorm, kWidth, kHeight, false);
  td.usage = MTLTextureUsageRenderTarget;
  td.setStorageMode(MTLStorageModePrivate);
  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = device->newTextureWithDescriptor(td);
  pass.colorAttachments[0].loadAction = MTLLoadActionClear;
  // Each iteration waits for its command buffer before asking for another, so the loop has one in
  // flight at a time.
  auto queue = device->newCommandQueueWithMaxCommandBufferCount(3);

  for (auto _ : state) {
    auto cb = queue->commandBuffer();
    auto encoder = cb->renderCommandEncoderWithDescriptor(pass);
    encoder->setRenderPipelineState(pipeline);
    encoder->setVertexBuffer(vertexBuffer, 0, 0);
    for (int d = 0; d < kDraws; ++d) {
      float offset[4];
      Mesh::offset(d, offset);
      // Sent anew before every draw, since each draw needs its own offset. This per-draw cost is a
      // large part of what the benchmark compares.
      encoder->setVertexBytes(offset, sizeof offset, 1);
      encoder->drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffset(
          MTLPrimitiveTypeTriangle, mesh.indices.size(), MTLIndexTypeUInt16, indexBuffer, 0);
    }
    encoder->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
  }
  // Runs after the timed loop, on the texture as the last iteration left it, so a fast run that
  // drew nothing is reported as an error and not as a good result.
  if (!FrameCentreHasMeshColour(*device, *queue, pass.colorAttachments[0].texture.get()))
    state.SkipWithError("the frame does not show the mesh");
}
// Wall-clock time drives the measurement because most of the wait for the GPU would not show up in
// the thread's CPU time.
BENCHMARK(StandInFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame written directly against Vulkan.
class VulkanFrame {
 public:
  bool init() {
    context_ = mtlvk::Context::create();
    if (!context_) return false;
    VkDevice device = context_->device();
    std::vector<mtlvk::CompiledFunction> functions;
    std::string error;
    if (!mtlvk::compileLibrary(kShaders, {}, &functions, &error)) return false;
    for (const auto& f : functions) {
      VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
      info.codeSize = f.spirv.size() * 4;
      info.pCode = f.spirv.data();
      // The comparison picks the slot: 0 for the vertex module, 1 for the fragment module.
      // createPipeline relies on that order. SPIR-V is held as 32-bit words while codeSize counts
      // bytes, hence the factor of 4 above.
      vkCreateShaderModule(device, &info, nullptr, &modules_[f.type == MTLFunctionTypeFragment]);
    }
    // The offset goes through a pushed uniform-buffer descriptor, as the stand-in passes vertex bytes.
    if (!context_->cmdPushDescriptorSet) return false;
    // Binding 1, visible to the vertex stage, as the Offset block in the shader declares it.
    VkDescriptorSetLayoutBinding offsetBinding{1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    // This flag is what allows descriptors to be written straight into the command buffer, so no
    // descriptor pool or allocated set is needed.
    setInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    setInfo.bindingCount = 1;
    setInfo.pBindings = &offsetBinding;
    vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &setLayout_);
    VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &setLayout_;
    vkCreatePipelineLayout(device, &layoutInfo, nullptr, &layout_);
    // Needs the shader modules and layout_, so it comes after both.
    if (!createPipeline()) return false;
    // A uniform buffer's offset must be a multiple of the device's alignment, so each 16-byte
    // offset gets a slot at least that wide. With an alignment of 64 the stride is 64 and the
    // 1,000 slots take 64,000 bytes; with an alignment of 4 the stride stays 16, still a multiple.
    offsetStride_ = std::max<VkDeviceSize>(16, context_->properties().limits.minUniformBufferOffsetAlignment);
    // Zeros that only give the buffer its size and first contents; render overwrites each slot
    // before it submits.
    std::vector<uint8_t> offsets(offsetStride_ * kDraws);
    offsetBuffer_ = buffer(offsets.data(), offsets.size(), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, &offsetMemory_);

    // May go out of scope after init, because buffer() copies the data.
    const Mesh mesh;
    indexCount_ = uint32_t(mesh.indices.size());
    vertexBuffer_ = buffer(mesh.vertices.data(), mesh.vertices.size() * 4, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &vertexMemory_);
    indexBuffer_ = buffer(mesh.indices.data(), mesh.indices.size() * 2, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, &indexMemory_);

    VkImageCreateInfo imageInfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = VK_FORMAT_B8G8R8A8_UNORM;
    imageInfo.extent = {kWidth, kHeight, 1};
    imageInfo.mipLevels = imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    // Colour attachment is the only use here: this image is never copied or sampled.
    imageInfo.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    vkCreateImage(device, &imageInfo, nullptr, &image_);
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device, image_, &requirements);
    // The image passes false where buffer() passes true: the CPU never writes to it, so nothing
    // here uses a mapped pointer for it.
    context_->allocate(requirements, false, &imageMemory_);
    // Memory has to be bound before a view of the image can be created.
    vkBindImageMemory(device, image_, imageMemory_.memory, imageMemory_.offset);
    VkImageViewCreateInfo viewInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    viewInfo.image = image_;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = imageInfo.format;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCreateImageView(device, &viewInfo, nullptr, &view_);

    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Lets vkBeginCommandBuffer reset cmd_ implicitly, so render can record into the same command
    // buffer each frame.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = context_->queueFamily();
    vkCreateCommandPool(device, &poolInfo, nullptr, &pool_);
    VkCommandBufferAllocateInfo allocInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocInfo.commandPool = pool_;
    allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocInfo.commandBufferCount = 1;
    vkAllocateCommandBuffers(device, &allocInfo, &cmd_);
    VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    // Created unsignalled, as the first submit needs it.
    vkCreateFence(device, &fenceInfo, nullptr, &fence_);
    return true;
  }

  // Also runs after an init that stopped halfway. Handles not yet created are still
  // VK_NULL_HANDLE, which the vkDestroy calls ignore, and without a context there is nothing to
  // destroy. context_ is a member, so it is let go only after this body has finished with the
  // device.
  ~VulkanFrame() {
    if (!context_) return;
    VkDevice device = context_->device();
    vkDeviceWaitIdle(device);
    vkDestroyFence(device, fence_, nullptr);
    // Frees cmd_ along with the pool.
    vkDestroyCommandPool(device, pool_, nullptr);
    vkDestroyImageView(device, view_, nullptr);
    vkDestroyImage(device, image_, nullptr);
    vkDestroyBuffer(device, vertexBuffer_, nullptr);
    vkDestroyBuffer(device, indexBuffer_, nullptr);
    vkDestroyBuffer(device, offsetBuffer_, nullptr);
    // Comes after the image and buffers that were bound to this memory are destroyed.
    for (mtlvk::Allocation* a : {&imageMemory_, &vertexMemory_, &indexMemory_, &offsetMemory_}) context_->release(*a);
    vkDestroyPipeline(device, pipeline_, nullptr);
    vkDestroyPipelineLayout(device, layout_, nullptr);
    vkDestroyDescriptorSetLayout(device, setLayout_, nullptr);
    for (VkShaderModule m : modules_) vkDestroyShaderModule(device, m, nullptr);
  }

  // Records the frame, submits it and blocks until the GPU is done, so the time measured includes
  // both recording and drawing.
  void render() {
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd_, &begin);
    VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    // oldLayout stays at its zero value, VK_IMAGE_LAYOUT_UNDEFINED, which allows the old contents
    // to be dropped. That costs nothing here, since the attachment is cleared on load.
    barrier.srcStageMask = barrier.dstStageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
    barrier.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image_;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dependency.imageMemoryBarrierCount = 1;
    dependency.pImageMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(cmd_, &dependency);
    VkRenderingAttachmentInfo color{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    color.imageView = view_;
    color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    color.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    color.clearValue.color = {{0, 0, 0, 1}};
    VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
    rendering.renderArea = {{0, 0}, {kWidth, kHeight}};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &color;
    // Dynamic rendering, so there is no render pass or framebuffer object; the pipeline names its
    // attachment format instead.
    vkCmdBeginRendering(cmd_, &rendering);
    vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
    const VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd_, 0, 1, &vertexBuffer_, &zero);
    vkCmdBindIndexBuffer(cmd_, indexBuffer_, 0, VK_INDEX_TYPE_UINT16);
    for (int d = 0; d < kDraws; ++d) {
      float offset[4];
      Mesh::offset(d, offset);
      // Every draw needs its own slot because the GPU reads them only after submission: with one
      // shared slot, all draws would see the last offset written. With a stride of 64, draw 500
      // writes at byte 32,000.
      const VkDeviceSize at = offsetStride_ * VkDeviceSize(d);
      std::memcpy(static_cast<uint8_t*>(offsetMemory_.mapped) + at, offset, sizeof offset);
      VkDescriptorBufferInfo offsetInfo{offsetBuffer_, at, sizeof offset};
      VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      write.dstBinding = 1;
      write.descriptorCount = 1;
      write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      write.pBufferInfo = &offsetInfo;
      // Records the descriptor for set 0 into the command buffer, where it holds for the draw that
      // follows until the next push replaces it.
      context_->cmdPushDescriptorSet(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &write);
      vkCmdDrawIndexed(cmd_, indexCount_, 1, 0, 0, 0);
    }
    vkCmdEndRendering(cmd_);
    vkEndCommandBuffer(cmd_);
    VkCommandBufferSubmitInfo cmdInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
    cmdInfo.commandBuffer = cmd_;
    VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    submit.commandBufferInfoCount = 1;
    submit.pCommandBufferInfos = &cmdInfo;
    context_->submit(submit, fence_);
    // Once this returns, the command buffer and the offset slots are free to be rewritten by the
    // next frame.
    vkWaitForFences(context_->device(), 1, &fence_, VK_TRUE, UINT64_MAX);
    // A fence must be unsignalled when it is handed to the next submit.
    vkResetFences(context_->device(), 1, &fence_);
  }

 private:
  // Bakes the viewport and scissor into the pipeline, so render does not set them. Returns false
  // if Vulkan does not create the pipeline.
  bool createPipeline() {
    VkPipelineShaderStageCreateInfo stages[2] = {
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, modules_[0], "main", nullptr},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT, modules_[1], "main", nullptr}};
    VkVertexInputBindingDescription binding{0, 12, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attribute{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0};
    VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertexInput.vertexBindingDescriptionCount = vertexInput.vertexAttributeDescriptionCount = 1;
    vertexInput.pVertexBindingDescriptions = &binding;
    vertexInput.pVertexAttributeDescriptions = &attribute;
    VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    // The negative height turns y upwards, as Metal has it: y = 1 lands on row 0 and y = -1 on row
    // 720. Starting at kHeight keeps the flipped viewport inside the image.
    VkViewport viewport{0, float(kHeight), float(kWidth), -float(kHeight), 0, 1};
    VkRect2D scissor{{0, 0}, {kWidth, kHeight}};
    VkPipelineViewportStateCreateInfo viewportState{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    viewportState.viewportCount = viewportState.scissorCount = 1;
    viewportState.pViewports = &viewport;
    viewportState.pScissors = &scissor;
    // The zeroed fields mean filled polygons and no culling, so the flipped y cannot make
    // triangles vanish by changing their winding.
    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.lineWidth = 1;
    VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blendAttachment{};
    // Writes all four channels. Blending stays off, so overlapping discs simply overwrite each
    // other.
    blendAttachment.colorWriteMask = 0xf;
    VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blend.attachmentCount = 1;
    blend.pAttachments = &blendAttachment;
    // Must equal the format of image_ and its view, which render attaches.
    const VkFormat format = VK_FORMAT_B8G8R8A8_UNORM;
    VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachmentFormats = &format;
    // The rendering info chained here takes the place of a render pass.
    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &rendering};
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewportState;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blend;
    info.layout = layout_;
    return vkCreateGraphicsPipelines(context_->device(), VK_NULL_HANDLE, 1, &info, nullptr, &pipeline_) == VK_SUCCESS;
  }

  // Creates a buffer, binds memory to it and fills it with size bytes from data. The caller owns
  // both the returned buffer and the allocation written to memory; the destructor gives them back.
  // The allocation's mapped pointer is used here and, for the offsets, again in every frame.
  VkBuffer buffer(const void* data, VkDeviceSize size, VkBufferUsageFlags usage, mtlvk::Allocation* memory) {
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = size;
    info.usage = usage;
    VkBuffer buffer = VK_NULL_HANDLE;
    vkCreateBuffer(context_->device(), &info, nullptr, &buffer);
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(context_->device(), buffer, &requirements);
    context_->allocate(requirements, true, memory);
    vkBindBufferMemory(context_->device(), buffer, memory->memory, memory->offset);
    std::memcpy(memory->mapped, data, size);
    return buffer;
  }

  std::shared_ptr<mtlvk::Context> context_;
  VkShaderModule modules_[2] = {};
  VkDescriptorSetLayout setLayout_ = VK_NULL_HANDLE;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  VkBuffer vertexBuffer_ = VK_NULL_HANDLE, indexBuffer_ = VK_NULL_HANDLE;
  VkBuffer offsetBuffer_ = VK_NULL_HANDLE;
  // Bytes from one draw's offset to the next; init may raise it to the device's alignment.
  VkDeviceSize offsetStride_ = 16;
  mtlvk::Allocation vertexMemory_, indexMemory_, imageMemory_, offsetMemory_;
  uint32_t indexCount_ = 0;
  VkImage image_ = VK_NULL_HANDLE;
  VkImageView view_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer cmd_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
};

void VulkanFrameBench(benchmark::State& state) {
  VulkanFrame frame;
  if (!frame.init()) return state.SkipWithError("no Vulkan device");
  for (auto _ : state) frame.render();
}
// The name is given explicitly because RatioReporter looks for exactly "VulkanFrame", while the
// function carries another name.
BENCHMARK(VulkanFrameBench)->Name("VulkanFrame")->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints stand-in time / Vulkan time after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Results arrive over several calls, so the two runs of interest are kept in members until
  // Finalize. With repetitions, the mean is reported after the single runs and replaces them.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, compare the means.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
      if (run.run_name.function_name == "StandInFrame") standIn_ = run, hasStandIn_ = true;
      if (run.run_name.function_name == "VulkanFrame") vulkan_ = run, hasVulkan_ = true;
    }
  }
  // Prints nothing extra unless both benchmarks ran, for example when a filter picks one. The
  // Vulkan time is divided by the Metal one: 10 ms against 12.5 ms prints 0.80x, so a figure below
  // 1 means the Metal path is slower. Both benchmarks are registered in milliseconds, which keeps
  // the adjusted times comparable.
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (!hasStandIn_ || !hasVulkan_) return;
    // Frame time includes the rasterizer, which the stand-in does not change; the
    // recording thread's CPU time is where its own cost shows.
    std::printf("speed of the stand-in relative to raw Vulkan: frame %.2fx, recording CPU %.2fx\n",
                vulkan_.GetAdjustedRealTime() / standIn_.GetAdjustedRealTime(),
                vulkan_.GetAdjustedCPUTime() / standIn_.GetAdjustedCPUTime());
  }

 private:
  Run standIn_, vulkan_;
  bool hasStandIn_ = false, hasVulkan_ = false;
};

}  // namespace

// Written out so that the custom reporter can be passed in. Initialize comes first because it
// takes the library's flags out of argv, and Finalize is called from within
// RunSpecifiedBenchmarks, while reporter is still alive.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
