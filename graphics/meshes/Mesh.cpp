/*
 * Manages a mesh's lifetime, ownership and change messages. CPU data and device buffers sit in two
 * separately reference-counted records: acquiring one adds a reference, and a writer calls
 * UnshareMeshData first so that other holders keep the data they took. A mesh gets its run-time id
 * in AwakeFromLoad and gives it back in CleanupBeforeDestroy, which also drops the device buffers,
 * while the CPU record stays until the destructor. Changes reach object users as messages and
 * listeners as interface calls, and kSuppressNotifications silences the messages alone.
 */
#include "graphics/meshes/Mesh.h"

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/strings/IndexFreeList.h"
#include "files/serialization/TransferFlags.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/SharedMeshDataRelease.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/managers/ManagerContext.h"
#include "objects/persistence/CopySerializedObject.h"
#include "objects/types/ClassRegistration.h"
#include "objects/types/ModuleMessages.h"
#include "objects/types/ObjectLog.h"

namespace
{
// The delete message carries the mesh; the object layer only knew the class by name.
void PointMeshMessagesAtMeshClass() { kOnDidModifyMeshDelete.parameterType = &Mesh::GetTypeInfo(); }
}  // namespace

VISTREL_IMPLEMENT_CLASS(Mesh, 43, { .initialize = &PointMeshMessagesAtMeshClass });

namespace
{
// Run-time mesh ids: 24-bit indices, 0 never handed out.
IndexFreeList& MeshIDGenerator()
{
    // Made on first use and held through a plain pointer that nothing here deletes, so a mesh
    // destroyed during process exit can still free its id.
    static IndexFreeList* generator = VISTREL_NEW(IndexFreeList, MemLabelIdentifier::Resource)(MemLabelIdentifier::Resource);
    return *generator;
}

SharedMeshData* NewSharedMeshData(MemLabelId meshLabel)
{
    const MemLabelId label = GetMemoryManager().GetFallbackLabel(meshLabel);
    SharedMeshData* data = VISTREL_NEW(SharedMeshData, label)(label);
    // A new record starts with one default sub-mesh, the same state Clear restores, so sub-mesh 0
    // exists before any indices are set.
    data->m_SubMeshes.push_back(SubMesh());
    return data;
}

void ReleaseSharedMeshDataReference(SharedMeshData* data) { data->Release(); }
}  // namespace

SharedMeshData::SharedMeshData(MemLabelId label)
    : ThreadSharedObject(label), m_VertexData(label), m_IndexBuffer(label), m_SubMeshes(label), m_BindPose(label), m_BoneWeights1Cache(label),
      m_BoneWeights2Cache(label), m_BoneWeights4Cache(label), m_VariableBoneCountWeights(label)
{
    // Installed here so the device can release any record that exists.
    SetSharedMeshDataReleaseHook(&ReleaseSharedMeshDataReference);
}

// Makes a deep copy for UnshareMeshData. The base is built from the label alone, so the copy
// starts its own reference count instead of taking over the count of `other`.
SharedMeshData::SharedMeshData(MemLabelId label, const SharedMeshData& other)
    : ThreadSharedObject(label), m_VertexData(label, other.m_VertexData, other.m_VertexData.GetChannelMask()), m_IndexBuffer(label),
      m_IndexFormat(other.m_IndexFormat), m_SubMeshes(label), m_BindPose(label), m_BoneWeights1Cache(label), m_BoneWeights2Cache(label),
      m_BoneWeights4Cache(label), m_VariableBoneCountWeights(label)
{
    m_BoneWeights1Cache.assign(other.m_BoneWeights1Cache.begin(), other.m_BoneWeights1Cache.end());
    m_BoneWeights2Cache.assign(other.m_BoneWeights2Cache.begin(), other.m_BoneWeights2Cache.end());
    m_BoneWeights4Cache.assign(other.m_BoneWeights4Cache.begin(), other.m_BoneWeights4Cache.end());
    // The blend shapes are owned through a raw pointer that the destructor deletes, so the copy
    // needs its own object; copying the pointer would delete it twice.
    if (other.m_Shapes != nullptr)
    {
        m_Shapes = VISTREL_NEW(BlendShapeData, label)(label);
        m_Shapes->vertices.assign(other.m_Shapes->vertices.begin(), other.m_Shapes->vertices.end());
        m_Shapes->shapes.assign(other.m_Shapes->shapes.begin(), other.m_Shapes->shapes.end());
        m_Shapes->channels.assign(other.m_Shapes->channels.begin(), other.m_Shapes->channels.end());
        m_Shapes->fullWeights.assign(other.m_Shapes->fullWeights.begin(), other.m_Shapes->fullWeights.end());
    }
    m_IndexBuffer.assign(other.m_IndexBuffer.begin(), other.m_IndexBuffer.end());
    m_SubMeshes.assign(other.m_SubMeshes.begin(), other.m_SubMeshes.end());
    m_BindPose.assign(other.m_BindPose.begin(), other.m_BindPose.end());
    m_VariableBoneCountWeights.assign(other.m_VariableBoneCountWeights.begin(), other.m_VariableBoneCountWeights.end());
}

SharedMeshData::~SharedMeshData() { SetBlendShapeData(nullptr); }

// Takes ownership of `shapes`, which must come from this record's memory label because it is later
// deleted with that label. Null just drops the present data. The pointer already held must not be
// passed, as it is deleted before the new one is stored.
void SharedMeshData::SetBlendShapeData(BlendShapeData* shapes)
{
    if (m_Shapes != nullptr)
        VISTREL_DELETE(m_Shapes, GetMemoryLabel());
    m_Shapes = shapes;
}

Mesh::Mesh(MemLabelId label)
    : NamedObject(label), m_SharedMeshData(NewSharedMeshData(label)), m_GpuMeshData(CreateMeshBufferSet()), m_BonesAABB(label),
      m_BonesPerVertexCache(label), m_AllBoneWeightsCache(label), m_BoneNameHashes(label)
{
}

Mesh::~Mesh()
{
    m_SharedMeshData->Release();
    // Null once CleanupBeforeDestroy has run; otherwise the reference from construction is still
    // held here.
    if (m_GpuMeshData != nullptr)
        m_GpuMeshData->Release();
}

void Mesh::AwakeFromLoad(int32_t mode)
{
    Super::AwakeFromLoad(mode);
    // Waking a mesh again keeps the id it has, so one mesh never takes two.
    if (m_MeshID == 0)
        m_MeshID = MeshIDGenerator().Allocate();
}

// Users and listeners are told first, while the device record and the id still exist, and their
// lists are emptied afterwards. The CPU record is left alone, so the vertex and index getters
// still work until the destructor.
void Mesh::CleanupBeforeDestroy()
{
    if (!(m_DirtyFlags & kSuppressNotifications))
        SendToObjectUsers(kOnDidModifyMeshDelete);
    m_ObjectUsers.Clear();
    {
        ListCursorScope cursor(m_MeshListeners);
        while (ListNode* node = cursor.Advance(m_MeshListeners))
            static_cast<MeshListener*>(node->owner)->OnMeshDeleted(*this);
    }
    m_MeshListeners.Clear();
    if (m_GpuMeshData != nullptr)
        m_GpuMeshData->Release();
    // Nulling the pointer stops the destructor from releasing the same reference again. From here
    // on GetRuntimeMemorySize reports the base size alone.
    m_GpuMeshData = nullptr;
    ReleaseMeshBuffer(m_BlendShapeBuffer);
    for (GfxBuffer*& buffer : m_SkinBuffers)
        ReleaseMeshBuffer(buffer);
    m_DirtyFlags &= ~(kVertexDataDirty | kIndexDataDirty);
    if (m_MeshID != 0)
        MeshIDGenerator().Free(m_MeshID);
    // Zero means no id, so a repeated cleanup cannot free the same one twice.
    m_MeshID = 0;
    Super::CleanupBeforeDestroy();
}

int64_t Mesh::GetRuntimeMemorySize() const
{
    int64_t size = Super::GetRuntimeMemorySize();
    if (m_GpuMeshData == nullptr)
        return size;
    return size + static_cast<int64_t>(m_GpuMeshData->GetTotalSize());
}

SharedMeshData* Mesh::AcquireSharedMeshData()
{
    // The added reference raises the count above one, so the next UnshareMeshData copies the
    // record and the caller's data stays as it was.
    m_SharedMeshData->Retain();
    return m_SharedMeshData;
}

MeshBufferSet* Mesh::AcquireGpuMeshData()
{
    // Needs the device record, so this must not be called after CleanupBeforeDestroy.
    m_GpuMeshData->Retain();
    return m_GpuMeshData;
}

// Returns `mesh` itself if `owner` already owns it, and a full copy if it has vertex bytes.
// Otherwise the result is an empty mesh named after the owner. Ownership is recorded as the
// owner's instance id, which the next call compares.
Mesh* Mesh::GetInstantiatedMesh(Mesh* mesh, Object& owner)
{
    const int32_t ownerID = owner.GetInstanceID();
    if (mesh != nullptr && mesh->m_OwnerInstanceID == ownerID)
        return mesh;
    if (!IsWorldPlaying())
        LogWithContext("Instantiating mesh due to calling MeshFilter.mesh during edit mode. This will leak meshes. Please use MeshFilter.sharedMesh instead.",
                       kLogError, owner);

    auto newMesh = []() {
        return static_cast<Mesh*>(Object::CreateOfType(Mesh::GetTypeInfo(), &Mesh::GetTypeInfo(), 0, MemLabelIdentifier::BaseObject, kCreateObjectDefault));
    };
    if (mesh != nullptr && mesh->GetVertexData().GetDataPtr() != nullptr)
    {
        Mesh* copy = newMesh();
        // As a clone: a compressed mesh's copy keeps its exact values.
        CopySerializedObject(*mesh, *copy, kTransferForClone);
        copy->SetName((core::string(mesh->GetName()) + " Instance").c_str());
        copy->m_OwnerInstanceID = ownerID;
        return copy;
    }
    // A shared mesh with vertices but no bytes (its data went to the device alone)
    // serves other users still: resetting it in place would empty it for them.
    const bool takeOver = mesh != nullptr && mesh->GetVertexCount() == 0;
    // A null mesh gives a new one, a mesh with 0 vertices is reset and reused, and one with 100
    // vertices but no bytes is left untouched while a new empty mesh is returned.
    Mesh* target = takeOver ? mesh : newMesh();
    target->Reset();
    target->SetName(owner.GetName());
    target->m_OwnerInstanceID = ownerID;
    target->AwakeFromLoad(4);
    return target;
}

// With a count of 1 this mesh is the sole holder and writes in place. Otherwise it moves to a
// copy, so references into the record taken before the call may point at the old one and must be
// fetched again.
void Mesh::UnshareMeshData()
{
    if (m_SharedMeshData->GetReferenceCount() == 1)
        return;
    const MemLabelId label = GetMemoryManager().GetFallbackLabel(GetMemoryLabel());
    SharedMeshData* copy = VISTREL_NEW(SharedMeshData, label)(label, *m_SharedMeshData);
    m_SharedMeshData->Release();
    m_SharedMeshData = copy;
}

void Mesh::SetSharedMeshData(SharedMeshData* data)
{
    // Retaining first matters when `data` is the record already held: with a count of 1, releasing
    // first would destroy it before it is stored again.
    data->Retain();
    m_SharedMeshData->Release();
    m_SharedMeshData = data;
}

void Mesh::SendToObjectUsers(const MessageIdentifier& message)
{
    const MessageData data{&Mesh::GetTypeInfo(), reinterpret_cast<intptr_t>(this), 0};
    // The cursor moves past a node that unlinks itself while handling the message.
    ListCursorScope cursor(m_ObjectUsers);
    while (ListNode* node = cursor.Advance(m_ObjectUsers))
        SendMessageIfSupported(*static_cast<Object*>(node->owner), message, data);
}

void Mesh::NotifyDataChanged()
{
    if (!(m_DirtyFlags & kSuppressNotifications))
        SendToObjectUsers(kOnDidModifyMesh);
}

void Mesh::NotifyBoundsChanged()
{
    if (!(m_DirtyFlags & kSuppressNotifications))
        SendToObjectUsers(kOnDidModifyMeshBounds);
    // Listeners are called even while kSuppressNotifications is set; the bit holds back only the
    // object users' message.
    ListCursorScope cursor(m_MeshListeners);
    while (ListNode* node = cursor.Advance(m_MeshListeners))
        static_cast<MeshListener*>(node->owner)->OnMeshBoundsChanged(*this);
}

void Mesh::SetBounds(const AABB& bounds)
{
    m_LocalAABB = bounds;
    NotifyBoundsChanged();
}

void Mesh::MarkDynamic()
{
    if (m_DirtyFlags & kDynamic)
        return;
    // Only the first call gets here. It reports the whole channel mask and the indices as changed,
    // since the usage change concerns both kinds of buffer and not just later writes.
    m_DirtyFlags |= kDynamic;
    SetChannelsDirty(GetVertexData().GetChannelMask(), true, 0);
}

void Mesh::Clear(bool keepVertexLayout)
{
    // Holds back object-user messages from the steps below, which would show a half-cleared mesh;
    // the single NotifyDataChanged at the end replaces them.
    m_DirtyFlags |= kSuppressNotifications;
    UnshareMeshData();
    // Taken after UnshareMeshData, which may have replaced the record.
    SharedMeshData& data = *m_SharedMeshData;
    data.m_SubMeshes.clear();
    data.m_SubMeshes.push_back(SubMesh());
    ReleaseMeshBuffer(m_BlendShapeBuffer);
    data.SetBlendShapeData(nullptr);
    data.m_IndexBuffer.clear();
    // Read before the layout can be dropped: after the swap below the mask no longer lists the old
    // channels, and SetChannelsDirty has to be told about those.
    const uint32_t previousChannels = data.m_VertexData.GetChannelMask();
    if (data.m_VertexData.GetVertexCount() != 0)
    {
        if (keepVertexLayout)
        {
            ResizeVertices(0, previousChannels);
        }
        else
        {
            // The skin goes with the layout. Swap leaves the buffer target words in place.
            data.m_VariableBoneCountWeights.clear();
            // The old vertex storage ends up in `empty` and is freed when this block closes.
            VertexData empty(data.m_VertexData.GetMemoryLabel());
            data.m_VertexData.Swap(empty);
            m_DirtyFlags |= kVertexDataDirty;
        }
    }
    ClearSkinCaches();
    SetChannelsDirty(previousChannels, true, 0);
    m_DirtyFlags &= ~kSuppressNotifications;
    NotifyDataChanged();
}
