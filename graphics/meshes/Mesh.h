#pragma once
// Renderable geometry: vertex channels in up to four streams, one index buffer
// shared by the sub-meshes, bounds, and the device buffers made from them.
// The CPU data lives in a reference-counted SharedMeshData (copied before every
// write), the device buffers in a reference-counted MeshBufferSet, so draws and
// jobs keep what they hold while the mesh changes.

#include <cstdint>

#include "core/math/AABB.h"
#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "files/serialization/StreamingInfo.h"
#include "graphics/meshes/DrawBuffers.h"
#include "graphics/meshes/SharedMeshData.h"
#include "objects/types/EditorExtension.h"
#include "objects/types/LinkedList.h"
#include "core/scripting/ScriptingTypes.h"

class GfxBuffer;
struct BlendShapeData;
struct Vector3f;
class MeshBufferSet;
struct IndexRange;
class Mesh;
class MeshVertexFormat;
class MessageIdentifier;

// Bits of the update options passed with mesh writes.
enum MeshUpdateFlags : int32_t
{
    kMeshUpdateDontValidateIndices = 1,
    kMeshUpdateDontResetBoneBounds = 2,
    kMeshUpdateDontNotify = 4,
    kMeshUpdateDontRecalculateBounds = 8,
};

// Options of Mesh::SetIndices and Mesh::SetIndexData.
enum MeshIndexOptions : int32_t
{
    kIndexSource16Bit = 0x1,
    kIndexMarkCollisionDirty = 0x4,
    kIndexSizesOnly = 0x8,
    kIndexWholeMesh = 0x10,
    kIndexDontRecalculateBounds = 0x20,
    kIndexDontCheckRange = 0x40,
    // Sub-mesh 0 of a mesh cut down to that one sub-mesh, once the indices pass every check.
    kIndexOneSubMeshFirst = 0x80,
};

// Told of a mesh's deletion and bounds changes.
class MeshListener
{
public:
    virtual void OnMeshDeleted(Mesh& mesh) = 0;
    virtual void OnMeshBoundsChanged(Mesh& mesh) = 0;

protected:
    ~MeshListener() = default;
};

// A managed VertexAttributeDescriptor.
struct VertexAttributeDescriptor
{
    int32_t attribute;
    int32_t format;
    int32_t dimension;
    int32_t stream;
};


// The physics meshes made from a mesh. Only the physics module makes them, so
// the record stays empty while no physics module is registered.
struct MeshCollisionData
{
    void* triangleMesh = nullptr;
    void* convexMesh = nullptr;
    bool dirty = false;

    // Only physics meshes that exist need rebuilding.
    void MarkDirty() { dirty = dirty || triangleMesh != nullptr || convexMesh != nullptr; }
};

// A device buffer of a mesh handed to a script object, which holds the mesh's
// device record so that the buffer outlives rebuilds.
struct MeshBufferReference
{
    MeshBufferSet* gpuData = nullptr;
    GfxBuffer* buffer = nullptr;
};

struct SubMeshDrawRange
{
    int32_t topology = 0;
    uint32_t firstByte = 0;
    uint32_t indexCount = 0;
    uint32_t baseVertex = 0;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    uint64_t reserved = 0;
};

class Mesh : public NamedObject
{
    VISTREL_CLASS(Mesh, NamedObject)
    VISTREL_DECLARE_TRANSFER
public:
    enum DirtyFlags : uint8_t
    {
        kVertexDataDirty = 1,
        kIndexDataDirty = 2,
        kDynamic = 4,
        kSuppressNotifications = 16,
    };

    explicit Mesh(MemLabelId label);
    ~Mesh() override;
    void CleanupBeforeDestroy() override;
    void AwakeFromLoad(int32_t mode) override;
    int64_t GetRuntimeMemorySize() const override;

    // Shared records. The caller owns the returned reference.
    SharedMeshData* AcquireSharedMeshData();
    MeshBufferSet* AcquireGpuMeshData();
    const SharedMeshData& GetSharedMeshData() const { return *m_SharedMeshData; }
    // Writers only: after UnshareMeshData.
    SharedMeshData& GetWritableSharedMeshData() { return *m_SharedMeshData; }
    const MeshBufferSet& GetGpuMeshData() const { return *m_GpuMeshData; }
    void UnshareMeshData();
    void SetSharedMeshData(SharedMeshData* data);
    // The mesh a component's mesh property hands out: `mesh` when `owner` already
    // owns it, else a copy (or a fresh mesh) owned by `owner`.
    static Mesh* GetInstantiatedMesh(Mesh* mesh, Object& owner);
    int32_t GetOwnerInstanceID() const { return m_OwnerInstanceID; }

    const VertexData& GetVertexData() const { return m_SharedMeshData->m_VertexData; }
    uint32_t GetVertexCount() const { return GetVertexData().GetVertexCount(); }
    int32_t GetIndexFormat() const { return m_SharedMeshData->m_IndexFormat; }
    uint32_t GetTotalIndexCount() const { return m_SharedMeshData->GetIndexCount(); }
    size_t GetSubMeshCount() const { return m_SharedMeshData->m_SubMeshes.size(); }
    const SubMesh& GetSubMesh(size_t index) const { return m_SharedMeshData->m_SubMeshes[index]; }
    bool GetIsReadable() const { return m_IsReadable; }
    void SetIsReadable(bool readable) { m_IsReadable = readable; }
    void SetKeepVertices(bool keep) { m_KeepVertices = keep; }
    void SetKeepIndices(bool keep) { m_KeepIndices = keep; }
    uint8_t GetDirtyFlags() const { return m_DirtyFlags; }
    bool IsDirty() const { return (m_DirtyFlags & (kVertexDataDirty | kIndexDataDirty)) != 0; }
    const AABB& GetLocalAABB() const { return m_LocalAABB; }
    uint32_t GetMeshID() const { return m_MeshID; }
    // The device vertex format of the layout the device buffers were last built with.
    const MeshVertexFormat* GetMeshVertexFormat() const { return m_VertexFormat; }
    const MeshCollisionData& GetCollisionMesh() const { return m_CollisionMesh; }
    int32_t GetMeshUsageFlags() const { return m_MeshUsageFlags; }
    void SetMeshUsageFlags(int32_t flags) { m_MeshUsageFlags = flags; }
    // 0 stores the mesh as it is, 1 to 3 quantised ever more coarsely.
    uint8_t GetMeshCompression() const { return m_MeshCompression; }
    void SetMeshCompression(uint8_t level) { m_MeshCompression = level; }

    // Users: object users get the modification messages, listeners the interface calls.
    void AddObjectUser(ListNode& node) { m_ObjectUsers.PushBack(node); }
    void AddMeshListener(ListNode& node) { m_MeshListeners.PushBack(node); }

    void Clear(bool keepVertexLayout);
    void SetBounds(const AABB& bounds);
    void MarkModified() { NotifyBoundsChanged(); }
    void MarkDynamic();
    void NotifyDataChanged();
    void NotifyBoundsChanged();

    // Vertex layout.
    void ResizeVertices(uint32_t vertexCount, uint32_t channelMask);
    void ResizeVertices(uint32_t vertexCount, uint32_t channelMask, uint32_t conversionMask, const VertexAttributeFormats& formats);
    void ResizeVerticesWithLayout(uint32_t vertexCount, uint32_t channelMask, uint32_t conversionMask, const VertexAttributeFormats& formats,
                                  const VertexStreamsLayout& layout);
    void AddChannels(uint32_t channelMask);
    void AddChannelsWithFormats(uint32_t channelMask, const VertexAttributeFormats& formats);
    // Makes the masked channels present in `formats` for a write of every vertex: the old values
    // are dropped, not converted, as their format may not convert to the new one.
    void ReplaceChannelsWithFormats(uint32_t channelMask, const VertexAttributeFormats& formats);
    void RemoveChannels(uint32_t channelMask);
    void CheckDataSize();
    void SetChannelsDirty(uint32_t changedChannels, bool indicesChanged, int32_t options);
    // The placement used when a layout changes to `channelMask`.
    VertexStreamsLayout ChooseStreamsLayout(uint32_t channelMask) const;

    // Channel setters and getters.
    void SetVertices(const float* positions, uint32_t count, int32_t options);
    void SetNormals(const float* normals, uint32_t count, int32_t options);
    void SetTangents(const float* tangents, uint32_t count, int32_t options);
    void SetColors(const float* colors, uint32_t count, int32_t options);
    void SetColors32(const uint8_t* colors, uint32_t count, int32_t options);
    void SetUv(int32_t uvIndex, int32_t dimension, const float* uvs, uint32_t count, int32_t options);
    void SetVertexData(const void* source, uint32_t elementSize, uint32_t elementCount, uint32_t start, uint32_t stream, int32_t options);
    void GetVerticesFloat3(float* destination) const;
    void GetColors32(uint8_t* destination) const;
    void GetColorsFloat(float* destination) const;
    void GetUvFloat(int32_t uvIndex, int32_t dimension, float* destination) const;

    // Managed channel access.
    void GetArrayFromChannel(int32_t channel, int32_t format, int32_t dimension, void* destination) const;
    void SetArrayForChannel(int32_t channel, int32_t format, int32_t dimension, const void* source, int32_t start, int32_t count, int32_t options);
    // Bytes of one source element SetArrayForChannel reads; 0 for a channel or dimension it sets nothing from.
    static uint32_t ChannelArrayElementSize(int32_t channel, int32_t format, int32_t dimension);
    void PrintErrorCantAccessChannel(int32_t channel) const;
    bool HasVertexAttribute(int32_t channel) const;
    int32_t GetVertexAttributeDimension(int32_t channel) const;
    int32_t GetVertexAttributeFormat(int32_t channel) const;
    int32_t GetVertexAttributeStream(int32_t channel) const;
    int32_t GetVertexAttributeOffset(int32_t channel) const;
    int32_t GetVertexBufferStride(int32_t stream) const;
    int32_t GetVertexAttributeCount() const;
    VertexAttributeDescriptor GetVertexAttribute(int32_t index, ScriptingExceptionPtr* exception) const;
    // Writes up to `capacity` descriptors, returns the number written.
    int32_t GetVertexAttributes(VertexAttributeDescriptor* destination, int32_t capacity) const;
    void SetVertexBufferParams(uint32_t vertexCount, const VertexAttributeDescriptor* descriptors, int32_t count, ScriptingExceptionPtr* exception);

    // Indices and triangles.
    bool AppendTriangles(dynamic_array<uint32_t>& triangles, uint32_t subMesh, bool applyBaseVertex) const;
    bool GetTriangles(dynamic_array<uint32_t>& triangles, uint32_t subMesh, bool applyBaseVertex) const;
    void GetAllTriangles(dynamic_array<uint32_t>& triangles) const;
    void GetIndices(dynamic_array<uint32_t>& indices, uint32_t subMesh, bool applyBaseVertex) const;
    void GetIndicesUInt16(uint16_t* destination, uint32_t subMesh, bool applyBaseVertex) const;
    void GetIndicesUInt32(uint32_t* destination, uint32_t subMesh, bool applyBaseVertex) const;
    uint32_t GetSubMeshTriangleCount(uint32_t subMesh) const;
    const uint8_t* GetSubMeshIndexData(uint32_t subMesh) const;
    bool IndicesWithinVertexCount(uint32_t vertexCount) const;
    bool SetIndices(const void* indices, uint32_t count, uint32_t subMesh, int32_t topology, int32_t options, uint32_t baseVertex);
    bool SetIndicesUInt32(const uint32_t* indices, uint32_t count, uint32_t subMesh, int32_t topology, bool calculateBounds, uint32_t baseVertex);
    bool SetIndicesUInt16(const uint16_t* indices, uint32_t count, uint32_t subMesh, int32_t topology, bool calculateBounds, uint32_t baseVertex);
    bool SetIndexData(uint32_t subMesh, uint32_t count, const void* indices, int32_t topology, int32_t options);
    void ResizeIndices(uint32_t count);
    void SetIndexFormat(int32_t format);
    void SetSubMeshCount(size_t count, bool recalculateBounds);
    void UpdateSubMeshVertexRange(uint32_t subMesh);
    bool ValidateSubMeshIndexRanges() const;

    // Device buffers.
    void CreateMeshGpuBuffers();
    bool BuildVertexStreams(DrawBuffers& buffers, Mesh* secondMesh);
    bool BuildCombinedVertexStreams(DrawBuffers& buffers, Mesh* secondMesh, Mesh* thirdMesh);
    void UnshareGpuMeshData();
    SubMeshDrawRange GetSubMeshDrawRange(uint32_t subMesh, bool stripsFromCopy) const;
    void UploadMeshData(bool markNoLongerReadable);
    void ConvertUnsupportedVertexFormats();
    void SetVertexBufferTarget(uint32_t target);
    void SetIndexBufferTarget(uint32_t target);
    // The number of device vertex buffers after bringing them up to date.
    int32_t GetVertexBufferCount();
    // Native device pointers of a vertex buffer (index in [0, count)) or the index buffer.
    void* GetNativeVertexBufferPtr(int32_t index, ScriptingExceptionPtr* exception);
    void* GetNativeIndexBufferPtr();
    // A held device buffer; empty, with an argument exception, when there is none.
    MeshBufferReference GetVertexBuffer(int32_t index, ScriptingExceptionPtr* exception);
    MeshBufferReference GetIndexBuffer(ScriptingExceptionPtr* exception);

    // Skin data and bind poses. The setters log their refusals and return false.
    bool SetBoneWeights(const uint8_t* bonesPerVertex, uint32_t vertexCount, const BoneWeight1* weights, uint64_t weightCount);
    bool SetBoneWeights4(const BoneWeights4* weights, uint32_t count);
    // Decoders only: no checks, no copy on write, no dirty bit.
    void SetBoneWeights4Data(const BoneWeights4* weights, uint32_t count);
    // Per-vertex bone counts and all influences, vertex after vertex; null without skin data.
    const uint8_t* GetBonesPerVertex();
    const BoneWeight1* GetAllBoneWeights(uint64_t& count);
    void SetBindposes(const Matrix4x4f* matrices, uint32_t count);
    const dynamic_array<Matrix4x4f>& GetBindposes() const { return m_SharedMeshData->m_BindPose; }
    int32_t GetBonesPerVertexClass() const { return m_SharedMeshData->GetBonesPerVertexClass(); }
    // The largest bone index, or -2 when some index is negative.
    int32_t GetMaxBoneIndex();
    bool BoneIndicesInRange(int32_t boneCount);
    const dynamic_array<MinMaxAABB>& GetBonesAABB();
    void UpdateBonesAABB();
    void ClearSkinCaches();
    // Device copies of the skin data in the shape of `bonesPerVertex` (1, 2, 4
    // or 255) and of the blend-shape vertices, for skinning on the GPU; made on
    // first request, null without such data or a device.
    GfxBuffer* GetSkinBuffer(int32_t bonesPerVertex);
    GfxBuffer* GetBlendShapeBuffer();

    // Blend shapes. Refusals come back as argument exceptions and change nothing.
    // A null array counts as empty for positions and as vertex-count long for
    // normals and tangents.
    void ClearBlendShapes();
    // Creates empty blend-shape data when there is none; callers unshare first.
    BlendShapeData& GetWritableBlendShapeData();
    int32_t GetBlendShapeCount() const;
    void AddBlendShapeFrame(const char* name, float weight, const Vector3f* deltaVertices, uint32_t vertexLength, const Vector3f* deltaNormals,
                            uint32_t normalLength, const Vector3f* deltaTangents, uint32_t tangentLength, ScriptingExceptionPtr* exception);
    void GetBlendShapeFrameVertices(int32_t shape, int32_t frame, Vector3f* deltaVertices, uint32_t vertexLength, Vector3f* deltaNormals,
                                    uint32_t normalLength, Vector3f* deltaTangents, uint32_t tangentLength, ScriptingExceptionPtr* exception) const;
    int32_t GetBlendShapeIndex(const char* name, ScriptingExceptionPtr* exception) const;
    const char* GetBlendShapeName(int32_t shape, ScriptingExceptionPtr* exception) const;
    int32_t GetBlendShapeFrameCount(int32_t shape, ScriptingExceptionPtr* exception) const;
    float GetBlendShapeFrameWeight(int32_t shape, int32_t frame, ScriptingExceptionPtr* exception) const;

    // Bounds and metrics.
    void RecalculateBounds(int32_t options);
    void RecalculateSubMeshBoundsAndNotify(uint32_t subMesh, int32_t options);
    void RecalculateMeshMetric(int32_t uvIndex, float uvAreaThreshold);
    void RecalculateMeshMetrics(float uvAreaThreshold);
    float GetMeshMetric(int32_t uvIndex) const;
    void SetMeshMetric(int32_t uvIndex, float value);

private:
    // After a read: the reason stored data cannot describe this mesh, or null.
    // A clone keeps its source's recorded vertex ranges untested.
    const char* CheckLoadedData(bool vertexDataRead, bool forClone) const;
    void EmptyAfterFailedRead(const char* reason);
    template<class TransferFunction>
    void TransferBakedCollisionMeshes(TransferFunction& transfer);
    // SetIndexData; with `range`, also the range of the indices as stored.
    bool WriteIndexData(uint32_t subMesh, uint32_t count, const void* indices, int32_t topology, int32_t options, IndexRange* range);
    void SetSkinChannels(uint16_t weightWord, uint16_t indexWord);
    uint8_t* GetSkinRecords(uint32_t& stride);
    void BuildBoneWeightCaches();
    bool SkinCachesCurrent() const;
    // Blend-shape deltas of vertices at or past `vertexCount` are removed.
    void DropBlendShapeVertices(uint32_t vertexCount);
    void FinishSkinWrite();
    void SetFloatChannel(int32_t channel, uint16_t formatWord, const void* source, uint32_t elementSize, uint32_t count, int32_t options);
    void CopyIntoChannel(int32_t channel, const void* source, uint32_t elementSize);
    void ReadChannel(int32_t channel, uint16_t formatWord, void* destination) const;
    void SendToObjectUsers(const MessageIdentifier& message);
    void ReleaseDeviceBuffer(GfxBuffer*& buffer);

    SharedMeshData* m_SharedMeshData;
    const MeshVertexFormat* m_VertexFormat = nullptr;
    MeshBufferSet* m_GpuMeshData;
    GfxBuffer* m_BlendShapeBuffer = nullptr;
    GfxBuffer* m_SkinBuffers[4] = {};
    uint8_t m_MeshCompression = 0;
    bool m_IsReadable = true;
    bool m_KeepVertices = false;
    bool m_KeepIndices = false;
    uint8_t m_DirtyFlags = kVertexDataDirty | kIndexDataDirty;
    AABB m_LocalAABB;
    dynamic_array<MinMaxAABB> m_BonesAABB;
    dynamic_array<uint8_t> m_BonesPerVertexCache;
    dynamic_array<BoneWeight1> m_AllBoneWeightsCache;
    dynamic_array<uint32_t> m_BoneNameHashes;
    uint32_t m_RootBoneNameHash = 0;
    int32_t m_MaxBoneIndex = -1;
    MeshCollisionData m_CollisionMesh;
    int32_t m_MeshUsageFlags = 0;
    uint32_t m_MeshID = 0;
    ListHead m_ObjectUsers;
    ListHead m_MeshListeners;
    int32_t m_OwnerInstanceID = 0;
    float m_MeshMetrics[2] = {1.0f, 1.0f};
    StreamingInfo m_StreamData;
};

// Writes the mesh's sub-mesh bounds from its positions; the caller has made the shared data exclusive.
void RecalculateSubMeshBounds(SharedMeshData& data, uint32_t subMesh, const Mesh* mesh);
// How many indices sub-mesh bounds have read on this thread: the work bounds of
// overlapping sub-meshes did, which tests compare with the data's size.
uint64_t IndicesBoxedOnThisThread();
// How many indices the mesh's triangle and index queries have read on this thread.
uint64_t IndicesReadOnThisThread();

// The layout a list of managed vertex attribute descriptors asks for: the
// attributes of each stream placed in attribute order.
struct VertexLayoutRequest
{
    uint32_t channelMask = 0;
    VertexAttributeFormats formats;
    VertexStreamsLayout layout;
    // Some stream listed an attribute after a higher one.
    bool outOfOrder = false;
};
// Empty when the descriptors are accepted, else the refusal's message.
core::string ParseVertexAttributeDescriptors(uint32_t vertexCount, const VertexAttributeDescriptor* descriptors, int32_t count,
                                             uint64_t maxBufferSize, VertexLayoutRequest& request);
