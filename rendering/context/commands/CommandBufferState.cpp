// Preparing an execution: ids resolved once, one render node per draw
// reference, and the lookups of built-in and temporary render textures.
#include "rendering/context/commands/CommandBufferState.h"

#include "core/log/Log.h"
#include "core/strings/FormatToString.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderTexture.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "rendering/renderers/BaseRenderer.h"
#include "rendering/renderers/Renderer.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
// Not read from the stored built-ins: GetAndCheckRT asks for the active target at each call, since
// it can change between commands.
constexpr int32_t kActiveTargetType = 1;
constexpr int32_t kCameraTargetType = 2;
constexpr int32_t kNoName = -1;

// Keeps positions aligned: out[i] belongs to ids[i], so recorded indices work on the result
// unchanged. Id 0, or an id the cast cannot resolve, gives null instead of shortening the list.
template<class T>
void Resolve(const dynamic_array<int32_t>& ids, dynamic_array<T*>& out)
{
    // Uninitialized storage is fine here because the loop below writes every slot.
    out.resize_uninitialized(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        out[i] = ids[i] != 0 ? dynamic_instanceID_cast<T>(ids[i]) : nullptr;
}
}

// Without a shared list, m_Temporaries points at this object's own member, so a copied state would
// refer to the list of another; the class is therefore not copyable.
CommandBufferState::CommandBufferState(const RenderingCommandBuffer& buffer, TemporaryRenderTextureList* shared, RenderTexture* const* cameraTarget)
    : m_Buffer(buffer), m_Temporaries(shared != nullptr ? shared : &m_OwnTemporaries), m_OwnTemporaries(MemLabelId::DynamicArray),
      m_RenderTargets(MemLabelId::TempAlloc), m_Textures(MemLabelId::TempAlloc), m_Materials(MemLabelId::TempAlloc),
      m_Shaders(MemLabelId::TempAlloc), m_SharedMaterials(MemLabelId::TempAlloc), m_Draws(MemLabelId::TempAlloc), m_Nodes(MemLabelId::TempAlloc),
      m_MeshRecords(MemLabelId::TempAlloc), m_FirstMaterialEntry(MemLabelId::TempAlloc), m_MeshRecordOfID(MemLabelId::TempAlloc),
      m_NodePages("CommandBufferNodes", MemLabelId::TempAlloc)
{
    m_NodeData.Initialize(m_NodePages);
    // A camera's event buffers name its G-buffers, resolved depth and the like by type.
    const CameraManager* cameras = GetCameraManagerPtr();
    // Without a current camera the entries keep their null initial value, which GetAndCheckRT
    // later handles per type.
    if (const Camera* camera = cameras != nullptr ? cameras->GetCurrentCamera() : nullptr)
    {
        for (int32_t type = 0; type < kBuiltinTextureCount; ++type)
            m_Builtins[type] = camera->GetBuiltinRenderTexture(type);
    }
    // Must follow the loop, which also writes slot 2. The extra pointer level separates "no
    // override" (null cameraTarget) from an override whose target is itself null.
    if (cameraTarget != nullptr)
        m_Builtins[kCameraTargetType] = *cameraTarget;
}

// Tears down in order of dependence: node callbacks, then the references held by nodes and mesh
// records, then the material data, and last the page memory in which the mesh records live.
CommandBufferState::~CommandBufferState()
{
    for (RenderNode& node : m_Nodes)
    {
        // Runs before ReleaseRenderNodeReferences, so the callback still sees the node with its
        // references held.
        if (node.drawCallbacks[2] != nullptr)
            node.drawCallbacks[2](node, nullptr);
        ReleaseRenderNodeReferences(node);
    }
    for (MeshRenderNodeData* record : m_MeshRecords)
        ReleaseMeshRenderNodeData(*record);
    for (SharedMaterialData* shared : m_SharedMaterials)
    {
        // Null for repeated materials and for ids that did not resolve, so each acquired reference
        // is released exactly once.
        if (shared != nullptr)
            shared->Release();
    }
    // Only the own list is released. Textures in a list passed to the constructor stay with it
    // after this execution.
    ReleaseTemporaryRenderTargetList(m_OwnTemporaries);
    m_NodeData.Clear();
}

// Returns `index` itself when the id is new and records it, so the caller recognizes a first
// occurrence by getting its own index back.
size_t CommandBufferState::FirstEntryOf(int32_t materialID, size_t index)
{
    auto found = m_FirstMaterialEntry.find(materialID);
    if (found != m_FirstMaterialEntry.end())
        return size_t(reinterpret_cast<uintptr_t>(found->value));
    // The table's pointer value carries the index itself and is never dereferenced. Index 0 is
    // stored as null, which is why the lookup tests the iterator and not the value.
    m_FirstMaterialEntry.find_or_add(materialID) = reinterpret_cast<void*>(uintptr_t(index));
    return index;
}

const MeshRenderNodeData* CommandBufferState::MeshRecordOf(int32_t meshID)
{
    auto found = m_MeshRecordOfID.find(meshID);
    if (found != m_MeshRecordOfID.end())
        return static_cast<const MeshRenderNodeData*>(found->value);
    const MeshRenderNodeData* record = AddMeshRecord(meshID);
    // A null record is stored too, so a mesh id that failed to resolve is not tried again for
    // later draws.
    m_MeshRecordOfID.find_or_add(meshID) = const_cast<MeshRenderNodeData*>(record);
    return record;
}

void CommandBufferState::Prepare()
{
    Resolve(m_Buffer.GetRenderTargetReferences(), m_RenderTargets);
    Resolve(m_Buffer.GetTextureReferences(), m_Textures);
    const dynamic_array<int32_t>& materials = m_Buffer.GetMaterialReferences();
    m_Materials.resize_initialized(materials.size(), nullptr);
    m_Shaders.resize_initialized(materials.size(), nullptr);
    m_SharedMaterials.resize_initialized(materials.size(), nullptr);
    // For ids 7, 7, 9, 7: entry 0 resolves, entry 1 copies from its neighbour without a table
    // lookup, entry 2 resolves, and entry 3 finds entry 0 through the table.
    for (size_t i = 0; i < materials.size(); ++i)
    {
        // A material listed again shares its first entry's resolution and data.
        const size_t first = i > 0 && materials[i] == materials[i - 1] ? i - 1 : FirstEntryOf(materials[i], i);
        if (first != i)
        {
            // m_SharedMaterials[i] stays null on purpose: only the first entry holds the acquired
            // reference, and a copy here would make the destructor release it twice.
            m_Materials[i] = m_Materials[first];
            m_Shaders[i] = m_Shaders[first];
            continue;
        }
        Material* material = materials[i] != 0 ? dynamic_instanceID_cast<Material>(materials[i]) : nullptr;
        if (material == nullptr)
            continue;
        m_Materials[i] = material;
        m_Shaders[i] = material->GetShader();
        m_SharedMaterials[i] = material->AcquireSharedMaterialData();
    }
    // Needs the material list complete, since it looks up each draw's material through
    // GetMaterial.
    PrepareNodes();
    // Set last; until then GetAndCheckRT and FindTempRTPair log an error and refuse to answer.
    m_SetUp = true;
}

void CommandBufferState::PrepareNodes()
{
    const dynamic_array<CommandDrawReference>& references = m_Buffer.GetDrawReferences();
    // Every draw starts as node -1 and mesh null, so a reference skipped below makes both getters
    // return null.
    m_Draws.resize_initialized(references.size(), PreparedDraw());
    // One slot per reference is the upper bound, as a reference adds at most one node.
    m_Nodes.reserve(references.size());
    int32_t lastMeshID = 0;
    const MeshRenderNodeData* lastMesh = nullptr;
    for (size_t i = 0; i < references.size(); ++i)
    {
        const CommandDrawReference& reference = references[i];
        Material* material = GetMaterial(reference.material);
        if (material == nullptr)
            continue;
        if (reference.rendererID != 0)
            m_Draws[i] = AddRendererNode(reference.rendererID);
        else if (reference.meshID != 0)
        {
            // Tested before the mesh is looked up, so a rejected draw creates no record.
            if (reference.instanced != 0 && !material->GetEnableInstancingVariants())
            {
                LogMessageOnce(FormatToString("CommandBuffer: material '%s' cannot be used with DrawMeshInstanced because it doesn't enable instancing.",
                                              material->GetName())
                                   .c_str(),
                               kLogError, material->GetInstanceID());
                continue;
            }
            // Draws of one mesh read one record: the mesh as it was when preparation began.
            if (lastMesh == nullptr || reference.meshID != lastMeshID)
                lastMesh = MeshRecordOf(reference.meshID);
            lastMeshID = reference.meshID;
            m_Draws[i].mesh = lastMesh;
        }
    }
}

CommandBufferState::PreparedDraw CommandBufferState::AddRendererNode(int32_t rendererID)
{
    Renderer* renderer = dynamic_instanceID_cast<Renderer>(rendererID);
    if (renderer == nullptr)
        return PreparedDraw();
    // Pending transform changes first: the node copies the world matrix.
    renderer->GetTransformInfo();
    // Nodes are filled in place; the array was reserved for every reference, so it never moves.
    m_Nodes.emplace_back();
    RenderNodeRequest request;
    request.nodeIndex = uint32_t(m_Nodes.size() - 1);
    request.pageBuffer = &m_NodeData;
    const int32_t index = renderer->FillRenderNode(m_Nodes.data(), request);
    if (index < 0)
    {
        // Dropping the unfilled node keeps the array dense and stops the destructor from running
        // callbacks and releases on it.
        m_Nodes.pop_back();
        return PreparedDraw();
    }
    return PreparedDraw{ index, nullptr };
}

const MeshRenderNodeData* CommandBufferState::AddMeshRecord(int32_t meshID)
{
    Mesh* mesh = dynamic_instanceID_cast<Mesh>(meshID);
    if (mesh == nullptr)
        return nullptr;
    // The buffers have to be current before the record is filled from the mesh.
    if (mesh->IsDirty())
        mesh->CreateMeshGpuBuffers();
    auto* data = new (AllocateFromPageBuffer(m_NodeData, sizeof(MeshRenderNodeData))) MeshRenderNodeData();
    FillMeshRenderNodeData(*data, *mesh, nullptr, nullptr);
    // The record is built in page memory, so no destructor runs for it; this list is how
    // ~CommandBufferState finds it to release what it holds.
    m_MeshRecords.push_back(data);
    return data;
}

const RenderNode* CommandBufferState::GetRendererNode(int32_t drawReference) const
{
    // The negative test comes before the cast to size_t, which would turn -1 into a huge index.
    if (!InRange(m_Draws, drawReference) || m_Draws[drawReference].node < 0)
        return nullptr;
    return &m_Nodes[size_t(m_Draws[drawReference].node)];
}

const MeshRenderNodeData* CommandBufferState::GetMeshData(int32_t drawReference) const
{
    return InRange(m_Draws, drawReference) ? m_Draws[drawReference].mesh : nullptr;
}

// Decides in order: active target, stored built-in, named temporary, recorded object. True means
// `texture` may be used, though it can be null; false means the lookup failed and a message was
// logged.
bool CommandBufferState::GetAndCheckRT(int32_t builtinType, const int32_t* nameID, const char* operation, RenderTexture*& texture) const
{
    const char* name = m_Buffer.GetName().c_str();
    if (!m_SetUp)
    {
        LogFormat(kLogError, "CommandBufferState %s GetAndCheckRT called while command buffer is not setup for execution", name);
        return false;
    }
    if (builtinType == kActiveTargetType)
    {
        texture = RenderTexture::GetActive(0);
        return true;
    }
    if (builtinType > kActiveTargetType && builtinType < kBuiltinTextureCount)
    {
        texture = m_Builtins[builtinType];
        // Null is a valid answer only for the camera target: type 2 with a null entry succeeds,
        // while type 5 with a null entry logs and fails.
        if (texture != nullptr || builtinType == kCameraTargetType)
            return true;
        LogMessageOnce(FormatToString("CommandBuffer: built-in render texture type %i not found while executing %s (%s)", builtinType, name, operation)
                           .c_str(),
                       kLogScriptingWarning, 0);
        return false;
    }
    // Reached for types of 0 or less and of 20 or more. Without a name, `texture` keeps the
    // recorded object it arrived with.
    if (nameID == nullptr || *nameID == kNoName)
        return true;
    const ContextTemporaryRenderTexture* pair = FindTempRTPair(*nameID);
    if (RenderTexture* temporary = pair != nullptr ? pair->GetTexture() : nullptr)
    {
        texture = temporary;
        return true;
    }
    // Clears the recorded object so that a caller does not go on with it after the name lookup
    // failed.
    texture = nullptr;
    FastPropertyName property;
    property.index = *nameID;
    LogMessageOnce(FormatToString("CommandBuffer: temporary render texture %s not found while executing %s (%s)", property.GetName(), name, operation)
                       .c_str(),
                   kLogScriptingWarning, 0);
    return false;
}

// Linear search in which the first entry with the name wins. The result points into the list, so
// it must not be kept across changes to that list.
ContextTemporaryRenderTexture* CommandBufferState::FindTempRTPair(int32_t nameID) const
{
    if (!m_SetUp)
    {
        FastPropertyName property;
        property.index = nameID;
        LogFormat(kLogError, "CommandBufferState %s FindTempRTPair %s called while command buffer is not setup for execution",
                  m_Buffer.GetName().c_str(), property.GetName());
        return nullptr;
    }
    for (ContextTemporaryRenderTexture& pair : *m_Temporaries)
    {
        if (pair.nameID == nameID)
            return &pair;
    }
    return nullptr;
}

void ReleaseTemporaryRenderTargetList(TemporaryRenderTextureList& list)
{
    RenderBufferManager* pool = GetRenderBufferManager();
    for (const ContextTemporaryRenderTexture& pair : list)
    {
        // Entries without a texture are skipped. With no pool nothing is handed back, yet the list
        // is still emptied.
        if (RenderTexture* texture = pool != nullptr ? pair.GetTexture() : nullptr)
            pool->ReleaseTempBuffer(texture);
    }
    list.clear();
}
