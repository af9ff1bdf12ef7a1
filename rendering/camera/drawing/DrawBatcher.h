#pragma once

#include <cstdint>
#include <memory>

#include "core/math/Matrix4x4f.h"
#include "core/strings/DynamicArray.h"
#include "graphics/shaders/DynamicPropertySheet.h"

struct BuiltinShaderParamValues;
class GfxDevice;
class ShaderPropertySheet;
class SharedMaterialData;
struct InstancingLayout;
struct GpuProgramParamBlock;
struct DrawBatchNodeQueue;
struct RenderNode;

// What a loop asks to draw: a node's sub-mesh, plus two caller words copied along.
struct DrawRequest
{
    uint32_t nodeIndex;
    uint32_t subMeshIndex;
    uint32_t userData[2];
};
static_assert(sizeof(DrawRequest) == 16, "requests and per-instance vectors share one array");

// Which built-in values the instanced pass reads per instance.
enum DrawInstancingFlags : uint32_t
{
    kInstancedRenderingLayer = 1u << 0,
    kInstancedLODFade = 1u << 1,
    kInstancedObjectData = 0x7Fu << 4, // object-to-world data and spherical harmonics
    kInstancedProbeOcclusion = 1u << 11,
    kInstancedLightmapST = 3u << 12,
};

// The instancing state of the applied pass; index -1 when the pass is not instanced.
struct DrawInstancingState
{
    int32_t index = -1;
    uint32_t flags = 0;
    const void* material = nullptr;
    const InstancingLayout* layout = nullptr; // the pass's per-instance properties

    bool IsActive() const { return index != -1; }
};

struct DrawBatchDescription
{
    bool dynamicBatching;
    bool notMultiPass;
    void* drawExtension;
    bool passThroughFlag;
    bool probeOcclusionPerInstance;
    const DrawInstancingState* instancing; // null when not instanced
    const DrawRequest* requests;           // with per-instance vectors after each instanced request
    uint32_t elementCount;
    uint32_t requestCount;
};

using DrawSingleNodeCallback = void (*)(const DrawBatchNodeQueue& queue, uint32_t nodeIndex, int32_t programIndex, uint32_t subMeshIndex);
using DrawBatchedNodesCallback = void (*)(const DrawBatchNodeQueue& queue, const DrawBatchDescription& batch, int32_t programIndex);

// What the batcher reads of one render node.
struct DrawBatchNode
{
    enum BatchFlags : uint32_t
    {
        kMayBatch = 1u << 0,
        kGPUInstancing = 1u << 1,
        kProceduralInstancing = 1u << 2,
        kInstancedSingleDraw = 1u << 3,
        kInstancingAllowance = kGPUInstancing | kProceduralInstancing,
    };
    static constexpr uint8_t kSpriteRenderer = 3;

    DrawSingleNodeCallback drawSingle = nullptr;
    DrawBatchedNodesCallback drawBatched = nullptr;
    uint32_t batchFlags = 0;
    uint32_t batchingClass = 0;
    uint8_t rendererType = 0;
    uint8_t lodFadeMode = 0;
    uint8_t transformType = 0; // scale kinds; bit 2 inverts the winding
    const ShaderPropertySheet* propertyBlock = nullptr;
    uint32_t propertyBlockHash = 0;
    uint32_t propertyBlockLayout = 0; // layout identity; 0 fits any instancing layout
    // The node, when it holds one block per material slot: a request draws
    // with its slot's block (the fields above then stand for none).
    const RenderNode* slotBlocks = nullptr;
    Matrix4x4f worldMatrix;
};

struct DrawBatchNodeQueue
{
    const DrawBatchNode* nodes = nullptr;
    uint32_t nodeCount = 0;
    void* context = nullptr;
};

// How the applied pass may batch.
enum DrawPassBatching : uint8_t
{
    kPassBatchingAllowed = 0,
    kPassNeverBatches = 1,
    kPassDoesNotBatchLODFade = 2,
};

// The outcome of one pass application as the batcher keeps it.
struct AppliedDrawPass
{
    int32_t programIndex = -1;
    bool multiPass = false;
    uint8_t batching = kPassBatchingAllowed;
    DrawInstancingState instancing;
    bool probeOcclusionPerInstance = false;
    // The pass has an instancing variant the material enables, or a procedural
    // one: its keywords then followed the node's allowance, kept here.
    bool instancingVariants = false;
    uint32_t instancingAllowance = 0; // the node's GPU and procedural instancing bits
};

// Groups consecutive requests that may be drawn together and hands them to the
// nodes' draw callbacks, one by one or as a batch; keeps the per-instance sheet.
class DrawBatcher
{
public:
    DrawBatcher(BuiltinShaderParamValues& builtins, GfxDevice& device, const DrawBatchNodeQueue& queue, bool dynamicBatching, bool instancing);
    ~DrawBatcher();
    DrawBatcher(const DrawBatcher&) = delete;
    DrawBatcher& operator=(const DrawBatcher&) = delete;

    // Keeps the result of a pass application; without instancing allowed the
    // pass is never instanced.
    void SetAppliedPass(const AppliedDrawPass& pass);
    void AddDrawRequest(const DrawRequest& request);
    // Draws one request alone, after what is pending; a failed pass drops it
    // and empties the per-instance sheet.
    void DrawAtOnce(const DrawRequest& request);
    uint32_t GetNodeBatchFlags(uint32_t nodeIndex) const;
    // 0 when a request for the node may join the pending batch without the pass
    // being applied again; else why not: 1 another instancing allowance than
    // the pass was applied with, 29 another batching class, 12 another
    // property block outside instancing, 13 a block the instancing layout
    // cannot carry, or any other block once one was set on the device (it
    // stays there until a pass is applied again). The answer for a block
    // layout is kept until a pass is applied again.
    uint32_t PropertyBlockCompatibility(uint32_t nodeIndex);
    // Whether the pending instanced batch takes a request with this block
    // without it being set on the device: none, or a block whose values the
    // instancing layout carries. False outside instancing.
    bool InstancingCarries(const ShaderPropertySheet* block) const;
    // Whether a request whose block differs from the previous request's joins
    // the pending instanced batch without the pass being applied again: the
    // layout carries its block and no block was set on the device since the
    // pass was applied (it stays there until then).
    bool TakesChangedBlock(const ShaderPropertySheet* block) const { return !m_DeviceHoldsBlock && InstancingCarries(block); }
    // Draws what is pending; the reason of a caller that closes a batch changes nothing.
    void FlushDrawRequests(int32_t reason = 0);
    bool HasPendingRequests() const { return m_RequestCount != 0; }

    BuiltinShaderParamValues& GetBuiltins() { return m_Builtins; }
    GfxDevice& GetDevice() { return m_Device; }
    DynamicPropertySheet& GetPerInstanceSheet() { return m_PerInstance; }
    const DrawInstancingState& GetInstancingState() const { return m_Pass.instancing; }
    // Per-instance values of the built-ins the instancing state names.
    bool HasInstanced(uint32_t flags) const { return m_Pass.instancing.IsActive() && (m_Pass.instancing.flags & flags) != 0; }
    // Commits the per-instance sheet at the next request even when it is empty.
    void RequestSheetCommit() { m_CommitPending = true; }
    bool IsInstancingAllowed() const { return m_Instancing; }
    // The instancing state of an instanced pass whose stages have these
    // parameter blocks; the layout is rebuilt only when a block changed.
    // Instances whose block holds no value of a property take the material's.
    DrawInstancingState UseInstancingLayout(const GpuProgramParamBlock* const blocks[7], SharedMaterialData& material);

private:
    void CommitPerInstanceSheet();
    // False when the pass failed: the sheet is emptied and the request dropped.
    bool DropOrCommitSheet();
    void StartBatchFor(const DrawBatchNode& node);
    bool StartsNewBatch(const DrawBatchNode& node) const;
    bool LayoutCarries(const ShaderPropertySheet& block) const;
    void AppendInstancedBuiltins(const DrawBatchNode& node, uint32_t subMeshIndex);
    void DrawPending();

    BuiltinShaderParamValues& m_Builtins;
    GfxDevice& m_Device;
    DynamicPropertySheet m_PerInstance;
    dynamic_array<DrawRequest> m_Pending;
    bool m_DynamicBatching;
    bool m_Instancing;
    void* m_DrawExtension = nullptr;
    const DrawBatchNodeQueue& m_Queue;
    DrawSingleNodeCallback m_DrawSingle = nullptr;
    DrawBatchedNodesCallback m_DrawBatched = nullptr;
    uint32_t m_BatchFlags = 0;
    uint32_t m_BatchingClass = 0;
    AppliedDrawPass m_Pass;
    uint32_t m_PropertyBlockHash = 0;
    uint32_t m_RequestCount = 0;
    bool m_CommitPending = false;
    uint32_t m_CheckedBlockLayout = 0;
    bool m_CheckedBlockFits = true;
    // A block the instancing layout cannot carry was set since the pass was applied.
    bool m_DeviceHoldsBlock = false;
    const GpuProgramParamBlock* m_LayoutBlocks[7] = {};
    std::unique_ptr<InstancingLayout> m_Layout;
};
