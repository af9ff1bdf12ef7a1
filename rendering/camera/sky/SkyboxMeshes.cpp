/*
 * Generates the sky's cube and sphere vertices on the CPU, uploads them, and keeps the buffers in
 * file-level variables beside the device that made them. Each buffer getter first drops pointers
 * from another device, then returns the kept buffer or builds one. The cube comes from fixed
 * tables; the sphere starts as an octahedron that is split, pushed out to unit length and refined
 * near the horizon. A failed upload leaves the pointer null, so the next call tries again.
 */
#include "rendering/camera/sky/SkyboxMeshes.h"

#include <cmath>
#include <utility>

#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/meshes/MeshVertexFormat.h"

namespace
{
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr int32_t kCubeVertexCount = 36;

struct CubeVertex
{
    Vector3f position;
    uint32_t color;
    float uv[2];
};
// 12 bytes of position, 4 of colour and 8 of texture coordinate. Padding or a reordered field
// would break the offsets 0, 12 and 16 that the vertex format declares.
static_assert(sizeof(CubeVertex) == 24, "the cube's vertices are uploaded raw");

struct SphereVertex
{
    Vector3f position;
    uint32_t color;
    Vector3f uv;
};
static_assert(sizeof(SphereVertex) == 28, "the sphere's vertices are uploaded raw");

// The device the buffers were made on: another device never sees them.
GfxDevice* s_BufferDevice = nullptr;
GfxBuffer* s_CubeBuffer = nullptr;
bool s_CubeBuilt = false;
GfxBuffer* s_SphereBuffer = nullptr;
int32_t s_SphereVertexCount = 0;

// Both meshes share this layout because their structs differ only in the length of the last field:
// 2 floats for the cube, 3 for the sphere.
const MeshVertexFormat& FormatWithTexCoordDimension(uint8_t dimension)
{
    VertexChannelsInfo layout {};
    layout[kVertexAttributePosition] = ChannelInfo { 0, 0, kVertexFormatFloat, 3 };
    layout[kVertexAttributeColor] = ChannelInfo { 0, 12, kVertexFormatUNorm8, 4 };
    layout[kVertexAttributeTexCoord0] = ChannelInfo { 0, 16, kVertexFormatFloat, dimension };
    return *MeshVertexFormatManager::GetVertexFormat(layout);
}

void ForgetBuffersOfAnotherDevice()
{
    if (s_BufferDevice == GetGfxDevice())
        return;
    // The pointers are dropped without a release, since the current device did not create these
    // buffers.
    s_CubeBuffer = s_SphereBuffer = nullptr;
    s_CubeBuilt = false;
    s_SphereVertexCount = 0;
    s_BufferDevice = GetGfxDevice();
}

GfxBuffer* UploadVertices(const void* data, uint32_t stride, uint32_t count)
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr || count == 0)
        return nullptr;
    GfxBufferDesc desc;
    // Widened before multiplying, so the byte size is not computed in 32 bits.
    desc.size = uint64_t(stride) * count;
    desc.stride = stride;
    desc.target = kGfxBufferTargetVertex;
    GfxBuffer* buffer = device->CreateBuffer(desc);
    if (buffer != nullptr)
        device->UpdateBuffer(buffer, data, 0);
    return buffer;
}

// Face corners a, b, c, d; texture coordinates a (0, 1), b (1, 1), c (1, 0), d (0, 0).
const Vector3f kFaceCorners[6][4] = {
    { Vector3f(-1, 1, 1), Vector3f(1, 1, 1), Vector3f(1, -1, 1), Vector3f(-1, -1, 1) },
    { Vector3f(1, 1, -1), Vector3f(-1, 1, -1), Vector3f(-1, -1, -1), Vector3f(1, -1, -1) },
    { Vector3f(1, 1, 1), Vector3f(1, 1, -1), Vector3f(1, -1, -1), Vector3f(1, -1, 1) },
    { Vector3f(-1, 1, -1), Vector3f(-1, 1, 1), Vector3f(-1, -1, 1), Vector3f(-1, -1, -1) },
    { Vector3f(-1, 1, -1), Vector3f(1, 1, -1), Vector3f(1, 1, 1), Vector3f(-1, 1, 1) },
    { Vector3f(-1, -1, 1), Vector3f(1, -1, 1), Vector3f(1, -1, -1), Vector3f(-1, -1, -1) },
};
const float kCornerUVs[4][2] = { { 0, 1 }, { 1, 1 }, { 1, 0 }, { 0, 0 } };

// The sum must not be zero, so a and b may not be opposite. The widest edges here span 90 degrees:
// (1,0,0) and (0,1,0) average to (0.5,0.5,0), which becomes about (0.707,0.707,0).
Vector3f UnitMidpoint(const Vector3f& a, const Vector3f& b) { return Normalize((a + b) * 0.5f); }

void PushTriangle(dynamic_array<Vector3f>& out, const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    out.push_back(a);
    out.push_back(b);
    out.push_back(c);
}

// Each triangle becomes four of the same winding through its pushed-out edge midpoints.
void Subdivide(const dynamic_array<Vector3f>& in, dynamic_array<Vector3f>& out)
{
    // `in` and `out` must be different arrays, as this would empty the input. It also resets an
    // array the caller has just moved from.
    out.clear();
    for (size_t i = 0; i + 2 < in.size(); i += 3)
    {
        const Vector3f& a = in[i];
        const Vector3f& b = in[i + 1];
        const Vector3f& c = in[i + 2];
        const Vector3f ab = UnitMidpoint(a, b), bc = UnitMidpoint(b, c), ca = UnitMidpoint(c, a);
        PushTriangle(out, a, ab, ca);
        PushTriangle(out, ab, b, bc);
        PushTriangle(out, ca, bc, c);
        PushTriangle(out, ab, bc, ca);
    }
}

// Triangles near the horizon (no corner higher than the limit) are split in two
// at the midpoint of their flattest edge.
void RefineNearHorizon(const dynamic_array<Vector3f>& in, float limit, dynamic_array<Vector3f>& out)
{
    out.clear();
    for (size_t i = 0; i + 2 < in.size(); i += 3)
    {
        const Vector3f v[3] = { in[i], in[i + 1], in[i + 2] };
        if (std::fabs(v[0].y) > limit || std::fabs(v[1].y) > limit || std::fabs(v[2].y) > limit)
        {
            PushTriangle(out, v[0], v[1], v[2]);
            continue;
        }
        const float d01 = std::fabs(v[1].y - v[0].y), d12 = std::fabs(v[1].y - v[2].y), d20 = std::fabs(v[2].y - v[0].y);
        // Edge 2 runs from corner 2 back to corner 0 and is also taken when the smallest height
        // difference is tied. With heights 0, 0.1 and -0.2 the differences are 0.1, 0.3 and 0.2,
        // so edge 0 is split.
        int32_t first = 2; // the edge from corner `first` to the next
        if (d01 < d12 && d01 < d20)
            first = 0;
        else if (d12 < d01 && d12 < d20)
            first = 1;
        const Vector3f& a = v[first];
        // Stepping cyclically from `first` keeps the corner order, so both halves wind like the
        // triangle they came from.
        const Vector3f& b = v[(first + 1) % 3];
        const Vector3f& c = v[(first + 2) % 3];
        const Vector3f middle = UnitMidpoint(a, b);
        PushTriangle(out, a, middle, c);
        PushTriangle(out, middle, b, c);
    }
}
} // namespace

GfxBuffer* GetSkyboxCubeVertexBuffer()
{
    ForgetBuffersOfAnotherDevice();
    if (s_CubeBuffer != nullptr)
        return s_CubeBuffer;
    // Set before the upload, so the face count reads 6 even when no buffer could be made.
    s_CubeBuilt = true;
    CubeVertex vertices[kCubeVertexCount];
    int32_t next = 0;
    // Two triangles a face, abc and acd. The order of kFaceCorners is part of the contract: the
    // renderer draws pass i from vertex 6i, so pass 2 gets vertices 12 to 17, the +x face.
    for (const auto& corners : kFaceCorners)
        for (int32_t corner : { 0, 1, 2, 0, 2, 3 })
            vertices[next++] = CubeVertex { corners[corner], kWhite, { kCornerUVs[corner][0], kCornerUVs[corner][1] } };
    s_CubeBuffer = UploadVertices(vertices, sizeof(CubeVertex), kCubeVertexCount);
    return s_CubeBuffer;
}

const MeshVertexFormat& GetSkyboxCubeVertexFormat() { return FormatWithTexCoordDimension(2); }

int32_t GetSkyboxCubeFaceCount() { return s_CubeBuilt ? 6 : 0; }

void BuildSkyboxSphereTriangles(dynamic_array<Vector3f>& corners)
{
    const Vector3f up(0, 1, 0), down(0, -1, 0), px(1, 0, 0), nx(-1, 0, 0), pz(0, 0, 1), nz(0, 0, -1);
    dynamic_array<Vector3f> current(MemLabelId::TempAlloc), next(MemLabelId::TempAlloc);
    // The corner order makes (b - a) x (c - a) point inward, toward a viewer at the centre;
    // swapping two corners would turn that triangle around.
    PushTriangle(current, up, nz, px);
    PushTriangle(current, up, px, pz);
    PushTriangle(current, up, pz, nx);
    PushTriangle(current, up, nx, nz);
    PushTriangle(current, down, px, nz);
    PushTriangle(current, down, pz, px);
    PushTriangle(current, down, nx, pz);
    PushTriangle(current, down, nz, nx);
    // Each pass multiplies the triangles by four: 8, 32, 128, then 512.
    for (int32_t pass = 0; pass < 3; ++pass)
    {
        Subdivide(current, next);
        current = std::move(next);
    }
    // The wider band goes first, so triangles close to the horizon can be split a second time by
    // the 0.25 pass.
    for (float limit : { 0.5f, 0.25f })
    {
        RefineNearHorizon(current, limit, next);
        current = std::move(next);
    }
    corners.assign(current.begin(), current.end());
}

GfxBuffer* GetSkyboxSphereVertexBuffer()
{
    ForgetBuffersOfAnotherDevice();
    if (s_SphereBuffer != nullptr)
        return s_SphereBuffer;
    dynamic_array<Vector3f> corners(MemLabelId::TempAlloc);
    BuildSkyboxSphereTriangles(corners);
    dynamic_array<SphereVertex> vertices(MemLabelId::TempAlloc);
    vertices.reserve(corners.size());
    // On a unit sphere the position is also the direction to sample, so it fills both fields.
    for (const Vector3f& direction : corners)
        vertices.push_back(SphereVertex { direction, kWhite, direction });
    s_SphereBuffer = UploadVertices(vertices.data(), sizeof(SphereVertex), uint32_t(vertices.size()));
    s_SphereVertexCount = s_SphereBuffer != nullptr ? int32_t(vertices.size()) : 0;
    return s_SphereBuffer;
}

// Holds 0 until GetSkyboxSphereVertexBuffer has succeeded. Call that in an earlier statement, not
// as an argument of the same call, because C++ leaves the order of argument evaluation open.
int32_t GetSkyboxSphereVertexCount() { return s_SphereVertexCount; }

const MeshVertexFormat& GetSkyboxSphereVertexFormat() { return FormatWithTexCoordDimension(3); }

void ReleaseSkyboxMeshes()
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return;
    // Buffers of another device are only forgotten here, never passed to this device's
    // ReleaseBuffer.
    if (device != s_BufferDevice)
        return ForgetBuffersOfAnotherDevice();
    if (s_CubeBuffer != nullptr)
        device->ReleaseBuffer(s_CubeBuffer);
    if (s_SphereBuffer != nullptr)
        device->ReleaseBuffer(s_SphereBuffer);
    // Clearing the pointers keeps a second call from releasing the same buffers again and makes
    // the next getter rebuild them.
    s_CubeBuffer = s_SphereBuffer = nullptr;
    s_CubeBuilt = false;
    s_SphereVertexCount = 0;
}
