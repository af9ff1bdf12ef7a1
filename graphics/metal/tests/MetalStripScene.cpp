/*
 * Builds one vertex and one index buffer with a quad per strip, then draws a chosen range of quads
 * with one DrawBuffers call per quad. The constructor does all the set-up: two programs from one
 * shader source, the geometry, the vertex layout and the raster state. Draw is const and only
 * reads those members, which lets several batch items share one scene, and DrawItem unpacks such
 * an item into a Draw call. Check IsReady before drawing.
 */
#include "graphics/metal/tests/MetalStripScene.h"

#include <algorithm>
#include <vector>

#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/GfxProgramStages.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/device/VertexDeclaration.h"
#include "graphics/device/tests/ImmutableTestBuffer.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/tests/MetalTestProgramBlobs.h"
#include "objects/managers/DelayedDelete.h"

namespace
{
const char* kStripShaders = R"(
#version 450
#pragma stage(vertex) stripVertex
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 color;
layout(location = 0) out vec4 vColor;
void main() { gl_Position = vec4(position, 0.5, 1.0); vColor = color; }

#pragma stage(fragment) stripFragment
layout(location = 0) in vec4 vColor;
layout(location = 0) out vec4 color;
void main() { color = vColor; }
)";

constexpr int32_t kStripColumns = 8;
constexpr int32_t kFloatsPerVertex = 6;

}  // namespace

MetalStripScene::MetalStripScene(GfxDeviceMetal& device, MTLDevice& metal, int32_t stripCount, int32_t targetWidth) : m_Device(device)
{
    const MetalProgramDeviceInfo info{&metal};
    GpuProgramCreationData vertexData;
    // Channel 0 feeds shader location 0 (position) and channel 3 feeds location 1 (colour); the
    // other map entries stay 255. The mask, this map, the channels in the layout below and the
    // shader's locations have to change together.
    vertexData.vertexInputMask = 1u << 0 | 1u << 3;
    std::fill(std::begin(vertexData.attributeMap), std::end(vertexData.attributeMap), uint8_t(255));
    vertexData.attributeMap[0] = 0;
    vertexData.attributeMap[3] = 1;
    const std::vector<uint8_t> vertexBlob = MakeProgramBlob("stripVertex", kStripShaders, kMetalProgramSeparateCounters);
    const std::vector<uint8_t> fragmentBlob = MakeProgramBlob("stripFragment", kStripShaders, kMetalProgramSeparateCounters);
    m_Vertex = CreateGpuProgramMetal(kGpuProgramMetalVertex, vertexBlob.data(), vertexBlob.size(), vertexData, info);
    m_Fragment = CreateGpuProgramMetal(kGpuProgramMetalFragment, fragmentBlob.data(), fragmentBlob.size(), {}, info);

    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    vertices.reserve(static_cast<size_t>(stripCount) * 4 * kFloatsPerVertex);
    for (int32_t q = 0; q < stripCount; ++q)
    {
        // Turns pixel columns into clip space, which runs from -1 to 1. With targetWidth 64, strip
        // 3 gets left = 6/64 - 1 = -0.90625 and right = left + 16/64 = -0.65625. Strips that start
        // in the last seven columns reach past 1 and are clipped there.
        const float left = 2.0f * static_cast<float>(q % targetWidth) / static_cast<float>(targetWidth) - 1.0f;
        const float right = left + 2.0f * kStripColumns / static_cast<float>(targetWidth);
        // Neighbouring strips differ, so a wrong draw order shows in the pixels: strip 10 gets red
        // 40, green 215 and blue 370 % 256 = 114.
        const float color[4] = {static_cast<float>(q * 4 % 256) / 255.0f, static_cast<float>(255 - q * 4 % 256) / 255.0f,
                                static_cast<float>(q * 37 % 256) / 255.0f, 1.0f};
        const float corners[4][2] = {{left, -1.0f}, {right, -1.0f}, {right, 1.0f}, {left, 1.0f}};
        for (const auto& corner : corners)
        {
            vertices.insert(vertices.end(), corner, corner + 2);
            vertices.insert(vertices.end(), color, color + 4);
        }
        const uint16_t base = static_cast<uint16_t>(4 * q);
        for (uint16_t index : {0, 1, 2, 0, 2, 3})
            indices.push_back(static_cast<uint16_t>(base + index));
    }
    m_Vertices = CreateImmutableBuffer(device, kGfxBufferTargetVertex, kFloatsPerVertex * sizeof(float), vertices.data(), vertices.size() * sizeof(float));
    m_Indices = CreateImmutableBuffer(device, kGfxBufferTargetIndex, 2, indices.data(), indices.size() * sizeof(uint16_t));

    VertexChannelsInfo layout{};
    layout.channels[0] = {0, 0, kVertexFormatFloat, 2};
    layout.channels[3] = {0, 8, kVertexFormatFloat, 4};
    m_Declaration = device.GetVertexDeclaration(layout);
    GfxRasterState noCulling;
    noCulling.cullMode = 0;
    device.SetRasterState(device.CreateRasterState(noCulling));
    // The indices are 16 bits wide. 16384 strips use vertices 0 to 65535 and just fit; with one
    // more strip the index cast wraps, so the scene reports itself not ready.
    m_Ready = m_Vertex->IsSupported() && m_Fragment->IsSupported() && m_Declaration != nullptr && stripCount * 4 <= 65536;
}

MetalStripScene::~MetalStripScene()
{
    m_Device.ReleaseBuffer(m_Vertices);
    m_Device.ReleaseBuffer(m_Indices);
    m_Device.DestroyGpuProgram(m_Vertex);
    m_Device.DestroyGpuProgram(m_Fragment);
    ProcessDelayedDeletes();
}

void MetalStripScene::Draw(GfxDeviceMetalBase& device, int32_t first, int32_t count) const
{
    GfxProgramStages stages;
    stages.programs[1] = m_Vertex;
    stages.programs[2] = m_Fragment;
    device.SetShadersThreadable(stages);
    const VertexStreamSource streams[1] = {{m_Vertices}};
    for (int32_t q = first; q < first + count; ++q)
    {
        // Six indices of two bytes make 12 bytes per strip, so strip 5 starts at byte 60 and uses
        // the four vertices from 20 on. The indices already hold absolute vertex numbers.
        const DrawBuffersRange strip{kPrimitiveTriangles, static_cast<uint32_t>(q * 12), 6, 0, static_cast<uint32_t>(4 * q), 4, 1, 0};
        device.DrawBuffers(m_Indices, kPrimitiveTriangles, streams, nullptr, 1, &strip, 1, m_Declaration);
    }
}

void MetalStripScene::DrawItem(void* item, void* scene)
{
    // Both casts are unchecked: the item has to be a MetalStripItem and its device a
    // GfxDeviceMetalBase.
    MetalStripItem& strips = *static_cast<MetalStripItem*>(item);
    static_cast<const MetalStripScene*>(scene)->Draw(*static_cast<GfxDeviceMetalBase*>(strips.device), strips.first, strips.count);
}
