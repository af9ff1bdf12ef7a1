/*
 * Checks the arguments of a render pass or subpass and packs them into a fixed-size payload that
 * the context records as a command. Execution later reads only that payload. The checks come first
 * because the payload has narrow fields and fixed arrays that larger values would not fit.
 */
#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "graphics/device/GraphicsCaps.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/passes/NativeRenderPassTypes.h"
#include "rendering/context/passes/NativeRenderPasses.h"

void RecordBeginRenderPass(ScriptableRenderContext& context, int32_t width, int32_t height, int32_t samples,
                           const AttachmentDescriptor* descriptors, int32_t count, int32_t depthAttachmentIndex)
{
    // A negative index means no depth attachment and passes. With two attachments, index 2 is
    // refused.
    if (depthAttachmentIndex >= 0 && depthAttachmentIndex >= count)
    {
        LogFormat(kLogError, "BeginRenderPass: depth attachment index %d is not valid attachment.", depthAttachmentIndex);
        return;
    }
    if (count < 1)
    {
        LogFormat(kLogError, "BeginRenderPass: At least one attachment is required to begin a renderpass.");
        return;
    }
    // The payload holds nine descriptors; more would be cut off unseen.
    if (count > kMaxRenderPassAttachments)
    {
        LogFormat(kLogError, "BeginRenderPass: %d attachments were given, but at most %d are supported.", count,
                  kMaxRenderPassAttachments);
        return;
    }
    // Counts of 0 and 1 need no multisampling support.
    if (samples > 1)
    {
        if (!GetGraphicsCaps().hasMultisampling)
        {
            LogFormat(kLogError, "BeginRenderPass: MSAA requires support for multisampled textures.");
            return;
        }
        if (samples != 2 && samples != 4 && samples != 8)
        {
            LogFormat(kLogError, "BeginRenderPass: MSAA sample count %d is not supported. Sample count must be 1, 2, 4 or 8.", samples);
            return;
        }
    }
    BeginRenderPassPayload payload;
    // Clears padding and unused slots as well. With null descriptors the attachments stay zero,
    // and BuildAttachment refuses them as never assigned.
    std::memset(static_cast<void*>(&payload), 0, sizeof(payload));
    payload.width = width;
    payload.height = height;
    payload.samples = uint8_t(std::clamp(samples, 0, 255));
    payload.attachmentCount = uint8_t(count);
    // Any negative index is stored as -1, the one value that means none.
    payload.depthAttachmentIndex = int8_t(depthAttachmentIndex < 0 ? -1 : depthAttachmentIndex);
    if (descriptors != nullptr)
        std::memcpy(payload.attachments, descriptors, sizeof(AttachmentDescriptor) * size_t(count));
    context.BeginRenderPass(&payload, sizeof(payload));
}

void RecordBeginSubPass(ScriptableRenderContext& context, const int32_t* colors, int32_t colorCount, const int32_t* inputs,
                        int32_t inputCount, bool readOnlyDepth, bool readOnlyStencil)
{
    if (colorCount > kMaxSubPassAttachmentIndices)
    {
        LogFormat(kLogError, "BeginSubPass: The maximum suppported number of color attachment indices is %d.", kMaxSubPassAttachmentIndices);
        return;
    }
    if (inputCount > kMaxSubPassAttachmentIndices)
    {
        LogFormat(kLogError, "BeginSubPass: The maximum suppported number of input attachment indices is %d.", kMaxSubPassAttachmentIndices);
        return;
    }
    // A negative count would set the high bits of the packed word, flags included.
    colorCount = std::max(colorCount, 0);
    inputCount = std::max(inputCount, 0);
    BeginSubPassPayload payload;
    std::memset(static_cast<void*>(&payload), 0, sizeof(payload));
    // Two colours, one input and read-only depth give 2 | 0x80 | 0x4000 = 0x4082. Both counts are
    // at most 8 here, so neither spills over its seven bits.
    payload.word = uint16_t(colorCount | inputCount << 7 | (readOnlyDepth ? 0x4000 : 0) | (readOnlyStencil ? 0x8000 : 0));
    if (colors != nullptr)
        std::copy(colors, colors + colorCount, payload.colors);
    if (inputs != nullptr)
        std::copy(inputs, inputs + inputCount, payload.inputs);
    context.BeginSubPass(&payload, sizeof(payload));
}
