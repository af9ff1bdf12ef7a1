// Six cubes in one instanced draw on the Metal device: the vertex program
// reads each instance's world matrix and colour from an instancing buffer that
// the instancing fill writes from the nodes and their sheets.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/math/ColorRGBA.h"
#include "core/math/Matrix4x4f.h"
#include "graphics/device/BuiltinParamNames.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxProgramStages.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/device/InstancedDraws.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/VertexDeclaration.h"
#include "graphics/device/tests/ImmutableTestBuffer.h"
#include "graphics/device/tests/InstancingTestPrograms.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/MetalDrawCalls.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/metal/tests/MetalTestProgramBlobs.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "objects/managers/DelayedDelete.h"
#include "sdk/apple/metal/tests/GoldenImage.h"
#include "tools/png/tests/GoldenPng.h"

namespace
{
// Fits within the 16 elements of Props, so one filled buffer can hold the whole batch.
constexpr int32_t kInstances = 6;
constexpr int32_t kWidth = 160, kHeight = 100;

// The world matrix and colour of each instance come from "Props" in the
// instancing buffer, offset by the chunk's first instance.
const char* kInstancedCubeShaders = R"(
#version 450
layout(set = 0, binding = 0) uniform PerDraw
{
    mat4 zeroza_MatrixVP;
    float zeroza_BaseInstanceID;
};
struct Instance
{
    mat4 objectToWorld;
    vec4 color;
};
layout(set = 0, binding = 1) uniform Instanced
{
    Instance Props[16];
};

#pragma stage(vertex) instancedCubeVertex
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 0) out vec4 vColor;
void main()
{
    Instance instance = Props[int(zeroza_BaseInstanceID) + gl_InstanceIndex];
    gl_Position = zeroza_MatrixVP * (instance.objectToWorld * vec4(position, 1.0));
    vec3 worldNormal = normalize((instance.objectToWorld * vec4(normal, 0.0)).xyz);
    float light = 0.35 + 0.65 * max(dot(worldNormal, normalize(vec3(0.4, 0.7, -0.6))), 0.0);
    vColor = vec4(instance.color.rgb * light, 1.0);
}

#pragma stage(fragment) instancedCubeFragment
layout(location = 0) in vec4 vColor;
layout(location = 0) out vec4 color;
void main() { color = vColor; }
)";

// A unit cube about the origin: four vertices a face, position then normal.
void MakeCube(std::vector<float>& vertices, std::vector<uint16_t>& indices)
{
    // Faces share no vertices, since each needs its own flat normal: 6 faces give 24 vertices and
    // 36 indices, the counts PrepareCube passes on.
    const float faces[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& n : faces)
    {
        // Two unit axes across the face, u x v = n, so the corners wind outward.
        const float u[3] = {n[2], n[0], n[1]};
        // v is n x u. For n = (1, 0, 0), u is (0, 1, 0) and v is (0, 0, 1), and u x v gives n
        // back. The cyclic shift above keeps u at right angles to n for every axis.
        const float v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
        // Six floats make a vertex, so this is the number of vertices before this face: 0, 4, up
        // to 20.
        const uint16_t first = uint16_t(vertices.size() / 6);
        for (const auto& [su, sv] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}})
        {
            // The +x face's first corner, su = sv = -1, comes out as (0.5, -0.5, -0.5).
            for (int a = 0; a < 3; ++a)
                vertices.push_back(0.5f * (n[a] + su * u[a] + sv * v[a]));
            vertices.insert(vertices.end(), n, n + 3);
        }
        // Two triangles meeting along the diagonal from corner 0 to corner 2.
        indices.insert(indices.end(), {first, uint16_t(first + 1), uint16_t(first + 2), first, uint16_t(first + 2), uint16_t(first + 3)});
    }
}

// Scale is the same on all axes, so the shader can turn normals with this matrix too and just
// normalise them. Every cube sits at z = 4, inside the projection's 0.5 to 20 range.
Matrix4x4f Placement(float x, float y, float yaw, float pitch, float scale)
{
    const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    Matrix4x4f matrix;
    matrix.SetIdentity();
    // Yaw about y, then pitch about x.
    const float rotation[3][3] = {{cy, sy * sp, sy * cp}, {0, cp, -sp}, {-sy, cy * sp, cy * cp}};
    // Get takes row, then column, with the translation in column 3. The rotation is the product
    // yaw * pitch, so a column vector, as the shader multiplies it, is pitched first and then
    // yawed.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            matrix.Get(r, c) = scale * rotation[r][c];
    matrix.Get(0, 3) = x;
    matrix.Get(1, 3) = y;
    matrix.Get(2, 3) = 4.0f;
    return matrix;
}

// What a node's meshData points to. The test owns it and its buffers, and it must outlive the draw
// because PrepareCube hands out pointers into it.
struct CubeGeometry
{
    GfxBuffer* indexBuffer;
    VertexStreamSource streams[1];
    uint32_t strides[1];
    VertexDeclaration* declaration;
    // Calls of PrepareCube, which the test checks after the draw.
    int32_t prepared = 0;
};

// Callback through which the batch draw gets its geometry. The cast drops the const that meshData
// carries so the call can be counted; the object behind it is a plain local, so writing to it is
// allowed.
bool PrepareCube(const InstancedRenderNode& node, uint32_t, InstancedGeometry& geometry)
{
    auto& cube = *static_cast<CubeGeometry*>(const_cast<void*>(node.meshData));
    ++cube.prepared;
    geometry.indexBuffer = cube.indexBuffer;
    geometry.topology = kPrimitiveTriangles;
    geometry.streams = cube.streams;
    geometry.strides = cube.strides;
    geometry.streamCount = 1;
    // 36 indices and 24 vertices, as MakeCube builds them. These must change along with the mesh.
    geometry.range = DrawBuffersRange{kPrimitiveTriangles, 0, 36, 0, 0, 24, 0, 0};
    geometry.declaration = cube.declaration;
    return true;
}

class InstancedCubesGoldenTest : public MetalDeviceTest
{
protected:
    // Without graphics jobs the fill runs as a job.
    static void SetUpTestSuite()
    {
        InitPropertyNameTable();
        // A job system already created in this process is kept.
        if (!IsJobSystemCreated())
            JobSystem::CreateJobQueue("Job", "Worker", 2, true);
    }
};

// Describes the shader's two constant buffers by hand, builds the instancing layout from that
// description, draws six nodes that share a mesh but differ in matrix and sheet, then checks the
// draw count and the picture.
TEST_F(InstancedCubesGoldenTest, SixCubesOfOneDrawTakeTheirPlacesAndColoursFromTheInstancingBuffer)
{
    const InstancingSupportScope support(kGfxRendererMetal, GetGraphicsCaps().maxConstantBufferSize);

    GpuProgramParamBlock params;
    // The matrix takes bytes 0 to 63 and the float starts at 64; the block is rounded up to a
    // multiple of 16, giving 80.
    AddConstantBuffer(params, "PerDraw", 80, kConstantBufferFromProperties);
    AddMatrixParam(params, "zeroza_MatrixVP", 0, 0, kGpuDataFloat, 4, 4, 0, -1, nullptr);
    AddVectorParam(params, "zeroza_BaseInstanceID", 64, 0, kGpuDataFloat, 1, 0, -1, nullptr);
    const int32_t instanced = AddConstantBuffer(params, "Instanced", 16 * 80, kConstantBufferInstancing);
    // An element is a 64-byte matrix followed by a 16-byte colour, 80 in all. The names differ
    // from the members of the shader's Instance, so offsets, stride and array length are what must
    // agree with it.
    AddInstancedArray(params, instanced, 16, 80, {{"zeroza_ObjectToWorldArray", 0, kGpuDataFloat, 4, 4}, {"_Color", 64, kGpuDataFloat, 1, 4}});
    FinalizeParamBlock(params);
    InstancingLayout layout;
    BuildLayout(layout, {&params});
    ASSERT_TRUE(layout.IsInstanced());

    const MetalProgramDeviceInfo info{metal.get()};
    GpuProgramCreationData vertexData;
    // Bits 0 and 1 are the shader's position and normal locations; the same two entries of the map
    // are set below, and the rest stay 255.
    vertexData.vertexInputMask = 1u << 0 | 1u << 1;
    std::fill(std::begin(vertexData.attributeMap), std::end(vertexData.attributeMap), uint8_t(255));
    vertexData.attributeMap[0] = 0;
    vertexData.attributeMap[1] = 1;
    vertexData.params = &params;
    const std::vector<uint8_t> vertexBlob = MakeProgramBlob("instancedCubeVertex", kInstancedCubeShaders, kMetalProgramSeparateCounters);
    const std::vector<uint8_t> fragmentBlob = MakeProgramBlob("instancedCubeFragment", kInstancedCubeShaders, kMetalProgramSeparateCounters);
    GfxProgramStages stages;
    stages.programs[1] = CreateGpuProgramMetal(kGpuProgramMetalVertex, vertexBlob.data(), vertexBlob.size(), vertexData, info);
    stages.programs[2] = CreateGpuProgramMetal(kGpuProgramMetalFragment, fragmentBlob.data(), fragmentBlob.size(), {}, info);
    // Only the vertex stage reads constants, so the fragment stage gets no parameters.
    stages.params[1] = &params;
    ASSERT_TRUE(stages.programs[1]->IsSupported());
    ASSERT_TRUE(stages.programs[2]->IsSupported());
    device->SetShadersThreadable(stages);

    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    MakeCube(vertices, indices);
    CubeGeometry cube{};
    cube.indexBuffer = CreateImmutableBuffer(*device, kGfxBufferTargetIndex, 2, indices.data(), indices.size() * 2);
    cube.streams[0].buffer = CreateImmutableBuffer(*device, kGfxBufferTargetVertex, 24, vertices.data(), vertices.size() * 4);
    cube.strides[0] = 24;
    VertexChannelsInfo channels{};
    channels.channels[0] = {0, 0, 0, 3};
    // The normal starts at byte 12, after three position floats, and ends at the 24-byte stride.
    channels.channels[1] = {0, 12, 0, 3};
    cube.declaration = device->GetVertexDeclaration(channels);
    ASSERT_NE(cube.declaration, nullptr);

    RenderSurfaceBase* color = Color(kWidth, kHeight);
    SetRenderTargetsSimple(*device, 1, &color, Depth(kWidth, kHeight), 0, -1, 0, 0);
    device->Clear(kGfxClearAll, ColorRGBA(0.08f, 0.1f, 0.14f, 1), 1.0f, 0);
    device->SetDepthState(device->CreateDepthState(GfxDepthState{true, 4}));
    GfxRasterState noCulling;
    noCulling.cullMode = 0;
    device->SetRasterState(device->CreateRasterState(noCulling));
    Matrix4x4f projection;
    projection.SetPerspective(60.0f, float(kWidth) / float(kHeight), 0.5f, 20.0f);
    // Looking down +z from the origin.
    Matrix4x4f view;
    view.SetIdentity();
    // Negating z puts the cubes at -4 in view space. It also mirrors the winding, which has no
    // effect here as culling is off.
    view.Get(2, 2) = -1;
    device->SetProjectionMatrix(projection);
    device->SetViewMatrix(view);

    const float colors[kInstances][4] = {{0.9f, 0.2f, 0.2f, 1}, {0.2f, 0.8f, 0.3f, 1}, {0.25f, 0.4f, 0.95f, 1},
                                         {0.95f, 0.8f, 0.2f, 1}, {0.8f, 0.3f, 0.9f, 1}, {0.2f, 0.85f, 0.9f, 1}};
    std::vector<Matrix4x4f> worlds;
    std::vector<std::unique_ptr<ShaderPropertySheet>> sheets;
    std::vector<const ShaderPropertySheet*> sheetPointers;
    for (int32_t i = 0; i < kInstances; ++i)
    {
        // Three columns by two rows, each cube turned differently. For i = 4: x = 0, y = -0.75,
        // yaw 1.9, pitch -0.2, scale 0.9.
        worlds.push_back(Placement(-1.6f + 1.6f * float(i % 3), i < 3 ? 0.75f : -0.75f, 0.5f + 0.35f * float(i), 0.4f - 0.15f * float(i),
                                   0.8f + 0.1f * float(i % 3)));
        sheets.push_back(std::make_unique<ShaderPropertySheet>(MemLabelId::Default));
        sheets.back()->SetVector(FastPropertyName("_Color"), colors[i], 0);
        sheetPointers.push_back(sheets.back().get());
    }
    std::vector<InstancedRenderNode> nodes(kInstances);
    std::vector<InstancedBatchSlot> slots(kInstances);
    // A separate loop, because nodes keep pointers into worlds and sheetPointers: growing either
    // vector afterwards could move its elements and leave those pointers dangling.
    for (int32_t i = 0; i < kInstances; ++i)
    {
        nodes[size_t(i)] = InstancedRenderNode{};
        nodes[size_t(i)].worldMatrix = worlds[size_t(i)].m_Data;
        nodes[size_t(i)].previousWorldMatrix = worlds[size_t(i)].m_Data;
        nodes[size_t(i)].sheets = &sheetPointers[size_t(i)];
        nodes[size_t(i)].meshData = &cube;
        slots[size_t(i)] = InstancedBatchSlot{};
        slots[size_t(i)].item.nodeIndex = uint32_t(i);
    }

    const auto drawCallsBefore = device->GetDrawState().stats.drawCalls;
    DrawInstancedNodeBatch(*device, layout, {nodes.data(), slots.data(), uint32_t(slots.size()), &PrepareCube, nullptr, nullptr});
    // One more draw call for six nodes shows they were batched, which the picture alone could not
    // tell.
    EXPECT_EQ(device->GetDrawState().stats.drawCalls, drawCallsBefore + 1);
    // Geometry is prepared once for the batch, not once per instance.
    EXPECT_EQ(cube.prepared, 1);

    const std::vector<uint32_t> pixels = Read(TextureOf(color));
    // Red is the low byte and alpha is dropped: 0xFF336699 becomes 0x99, 0x66, 0x33.
    std::vector<uint8_t> rgb;
    for (uint32_t pixel : pixels)
        rgb.insert(rgb.end(), {uint8_t(pixel), uint8_t(pixel >> 8), uint8_t(pixel >> 16)});
    // A fatal assertion inside the helper returns from the helper alone, so the releases below
    // still run.
    expectGoldenPng(rgb, kWidth, kHeight, goldenBeside(__FILE__, "instanced_cubes_160x100.png"));

    device->ReleaseBuffer(cube.indexBuffer);
    device->ReleaseBuffer(cube.streams[0].buffer);
    device->DestroyGpuProgram(stages.programs[1]);
    device->DestroyGpuProgram(stages.programs[2]);
    ProcessDelayedDeletes();
}
}  // namespace
