/*
 * Sets up renderers that each stand for a whole instanced, indirect or procedural mesh draw, so
 * culling sees one box per draw. Each Setup takes or computes a world box and passes it to Place,
 * which links the mesh, turns the box into a matrix and local bounds, and initializes the base
 * renderer. Setup then stores what is particular to its kind: an instance sheet, a range of an
 * argument buffer, or an instance count. The mesh is held by plain pointer, kept valid through the
 * listener node.
 */
#include "rendering/renderers/intermediate/InstancedIntermediateRenderers.h"

#include <cmath>
#include <limits>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/textures/operations/AABBUtility.h"
#include "rendering/context/immediate/IntermediateNodeDraws.h"
#include "rendering/renderers/intermediate/InstanceSheets.h"
#include "rendering/renderers/intermediate/IntermediateRendererPool.h"
#include "rendering/renderers/intermediate/QueuedDrawSettings.h"
#include "rendering/renderers/intermediate/RenderParams.h"

namespace
{
// An exact comparison: a box with zero extents but a centre elsewhere is still taken as the
// caller's own bounds.
bool IsZeroBox(const AABB& box) { return box.m_Center == Vector3f(0, 0, 0) && box.m_Extent == Vector3f(0, 0, 0); }

// The mesh's bounds under each of `count` matrices found `stride` bytes apart; no matrix leaves the empty union.
AABB EncloseMeshUnderMatrices(const Mesh& mesh, const uint8_t* matrices, size_t stride, int32_t count)
{
    // Starting inside out lets the first box replace both corners. With no matrix the centre
    // becomes infinity minus infinity, which is NaN, and the extent minus infinity, so PlacementOf
    // recognizes the result as not finite.
    const float infinity = std::numeric_limits<float>::infinity();
    Vector3f low(infinity, infinity, infinity), high(-infinity, -infinity, -infinity);
    for (int32_t i = 0; i < count; ++i)
    {
        AABB placed;
        TransformAABB(mesh.GetLocalAABB(), *reinterpret_cast<const Matrix4x4f*>(matrices + size_t(i) * stride), placed);
        const Vector3f placedLow = placed.m_Center - placed.m_Extent, placedHigh = placed.m_Center + placed.m_Extent;
        low = Vector3f(std::fmin(low.x, placedLow.x), std::fmin(low.y, placedLow.y), std::fmin(low.z, placedLow.z));
        high = Vector3f(std::fmax(high.x, placedHigh.x), std::fmax(high.y, placedHigh.y), std::fmax(high.z, placedHigh.z));
    }
    // Back from corners to centre and extent: a unit cube placed at x = 0 and x = 4 spans -0.5 to
    // 4.5, giving centre 2 and extent 2.5 on that axis.
    return AABB((low + high) * 0.5f, (high - low) * 0.5f);
}

// Placed at the centre of its world bounds, with local bounds of their extents
// around the origin. Bounds that are not finite (no instance to enclose, or the
// caller's) place it at the origin and stay non-finite, for the set-up to reset
// them with its warning: a non-finite translation would reach culling and sorting.
struct Placement
{
    Matrix4x4f matrix;
    AABB localBounds;
};

// Splits a world box so that matrix times local bounds gives the box again: centre (5, 0, 0) with
// extent (1, 1, 1) becomes a translation by 5 along x and a box of extent 1 around the origin.
Placement PlacementOf(const AABB& worldBounds)
{
    Placement placement;
    if (!IsFiniteBounds(worldBounds))
    {
        placement.matrix.SetIdentity();
        placement.localBounds = worldBounds;
        return placement;
    }
    placement.matrix.SetTranslate(worldBounds.m_Center);
    placement.localBounds = AABB(Vector3f(0, 0, 0), worldBounds.m_Extent);
    return placement;
}
} // namespace

DEFINE_INTERMEDIATE_RENDERER_POOL(InstancedMeshIntermediateRenderer, 65536)
DEFINE_INTERMEDIATE_RENDERER_POOL(IndirectMeshIntermediateRenderer, 16384)
DEFINE_INTERMEDIATE_RENDERER_POOL(InstancedProceduralMeshIntermediateRenderer, 16384)

MeshInstancesIntermediateRenderer::MeshInstancesIntermediateRenderer() { m_MeshListenerNode.owner = static_cast<MeshListener*>(this); }

// Leaves the mesh's listener list, which would otherwise keep pointing at a node inside a
// destroyed renderer.
MeshInstancesIntermediateRenderer::~MeshInstancesIntermediateRenderer() { m_MeshListenerNode.Unlink(); }

// The node can be in one list at a time, so it leaves the previous mesh's list before joining the
// new one. This also makes it valid to set up the same renderer again with another mesh.
void MeshInstancesIntermediateRenderer::LinkMesh(Mesh& mesh, int32_t subMesh)
{
    m_MeshListenerNode.Unlink();
    m_Mesh = &mesh;
    mesh.AddMeshListener(m_MeshListenerNode);
    SetDrawnSubMesh(&mesh, subMesh);
}

// The common part of the Setup calls that take queued settings. Initialize has no parameter for
// light probes, so they are set separately afterwards.
void MeshInstancesIntermediateRenderer::Place(Mesh& mesh, int32_t subMesh, const AABB& worldBounds, const QueuedDrawSettings& settings)
{
    LinkMesh(mesh, subMesh);
    const Placement placement = PlacementOf(worldBounds);
    Initialize(placement.matrix, placement.localBounds, settings.materialID, settings.layer, settings.castShadows, settings.receiveShadows);
    SetLightProbeUsage(settings.lightProbeUsage, settings.proxyVolumeID);
}

void MeshInstancesIntermediateRenderer::Place(Mesh& mesh, int32_t subMesh, const AABB& worldBounds, const RenderParams& params)
{
    LinkMesh(mesh, subMesh);
    const Placement placement = PlacementOf(worldBounds);
    // Receives the caller's world box unchanged beside the local box derived from it, so both
    // descriptions of the bounds reach the base set-up.
    InitializeFromParams(params, placement.matrix, nullptr, placement.localBounds, worldBounds);
    SetLightProbeUsage(params.lightProbeUsage, params.lightProbeProxyVolumeID);
}

int32_t MeshInstancesIntermediateRenderer::FillRenderNode(RenderNode*, const RenderNodeRequest&)
{
    LogMessageOnce("Instanced, indirect and procedural mesh draws are culled but not drawn: their render nodes are not built yet.", kLogMessage, 0);
    return -1;
}

// Clears the pointer so that it does not outlive the mesh; code that reads m_Mesh later must allow
// for null.
void MeshInstancesIntermediateRenderer::OnMeshDeleted(Mesh&)
{
    // The dying mesh empties its own listener list.
    m_Mesh = nullptr;
}

InstancedMeshIntermediateRenderer::~InstancedMeshIntermediateRenderer()
{
    if (m_InstanceSheet != nullptr)
        m_InstanceSheet->Release();
}

// Gives up any sheet from an earlier Setup and starts an empty one, so old instance arrays cannot
// mix with new ones. The renderer owns the result until the next call or its destructor.
ShaderPropertySheet& InstancedMeshIntermediateRenderer::NewInstanceSheet()
{
    if (m_InstanceSheet != nullptr)
        m_InstanceSheet->Release();
    m_InstanceSheet = VISTREL_NEW(ShaderPropertySheet, MemLabelId::TempJobAlloc)(MemLabelId::TempJobAlloc);
    return *m_InstanceSheet;
}

void InstancedMeshIntermediateRenderer::Setup(Mesh& mesh, int32_t subMesh, const Matrix4x4f* matrices, int32_t count,
                                              const QueuedDrawSettings& settings)
{
    const int32_t instances = count > 0 ? count : 0;
    // Bounds come from every instance matrix, so the draw is culled as a whole: one instance in
    // view keeps all of them.
    Place(mesh, subMesh, EncloseMeshUnderMatrices(mesh, reinterpret_cast<const uint8_t*>(matrices), sizeof(Matrix4x4f), instances), settings);
    BuildInstanceMatrixSheet(NewInstanceSheet(), matrices, instances, settings.properties);
}

void InstancedMeshIntermediateRenderer::Setup(const RenderParams& params, Mesh& mesh, int32_t subMesh, const void* records,
                                              const RenderInstancedDataLayout& layout, int32_t count)
{
    // Without an object-to-world offset there are no matrices to enclose, so the count for the
    // bounds drops to 0 and the records are not read here. The sheet below still gets the original
    // count, as the layout may have other values.
    const int32_t instances = count > 0 && layout.objectToWorldOffset >= 0 ? count : 0;
    // The caller's box wins unless it is all zero. Otherwise the matrix of instance i is read at
    // offset + i * stride: with offset 16 and stride 144, instance 2 lies at byte 304.
    const AABB bounds = IsZeroBox(params.worldBounds) ? EncloseMeshUnderMatrices(mesh, static_cast<const uint8_t*>(records) + layout.objectToWorldOffset,
                                                                                  size_t(layout.stride), instances)
                                                      : params.worldBounds;
    Place(mesh, subMesh, bounds, params);
    BuildInstanceRecordSheet(NewInstanceSheet(), records, layout, count, params.properties);
    if (params.lightProbeUsage == 1)
        LogMessageOnce("Instanced draws with blended light probes get no per-instance probe values yet.", kLogMessage, 0);
}

// Describes exactly one command, found by the caller's byte offset; the start command therefore
// stays 0.
void IndirectMeshIntermediateRenderer::Setup(Mesh& mesh, int32_t subMesh, const AABB& bounds, uint32_t argumentBuffer, uint32_t argumentOffset,
                                             const QueuedDrawSettings& settings)
{
    Place(mesh, subMesh, bounds, settings);
    m_ArgumentBuffer = argumentBuffer;
    m_CommandCount = 1;
    m_StartCommand = 0;
    m_ArgumentOffset = argumentOffset;
}

void IndirectMeshIntermediateRenderer::Setup(const RenderParams& params, Mesh& mesh, uint32_t argumentBuffer, uint32_t commandCount,
                                             uint32_t startCommand)
{
    Place(mesh, 0, params.worldBounds, params);
    m_ArgumentBuffer = argumentBuffer;
    m_CommandCount = commandCount;
    m_StartCommand = startCommand;
    // Widened to 64 bits before multiplying, so a large start command cannot wrap the byte offset.
    // Here the offset follows from the command index, while the other overload receives it in
    // bytes.
    m_ArgumentOffset = uint64_t(startCommand) * kIndirectIndexedCommandBytes;
}

// The box must come from the caller: this draw has only an instance count and no matrices from
// which bounds could be computed.
void InstancedProceduralMeshIntermediateRenderer::Setup(Mesh& mesh, int32_t subMesh, const AABB& bounds, uint32_t instanceCount,
                                                        const QueuedDrawSettings& settings)
{
    Place(mesh, subMesh, bounds, settings);
    m_InstanceCount = instanceCount;
}

void InstancedProceduralMeshIntermediateRenderer::Setup(const RenderParams& params, Mesh& mesh, int32_t subMesh, uint32_t instanceCount)
{
    // Uses the box in params as it stands; unlike the record-based Setup, a zero box is not
    // replaced by computed bounds.
    Place(mesh, subMesh, params.worldBounds, params);
    m_InstanceCount = instanceCount;
}
