// The pool of readback requests: issued, polled once per frame, called back,
// and released a frame after they completed.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/memory/MemoryManager.h"
#include "core/utilities/GlobalCallbacks.h"
#include "graphics/textures/AsyncReadback.h"
#include "scripting/playerloop/PlayerLoopSteps.h"

namespace
{
AsyncReadbackManager* gManager = nullptr;
void* const kNoUserData = reinterpret_cast<void*>(intptr_t(-1));

void UpdateManager()
{
    if (gManager != nullptr)
        gManager->Update();
}

void ReleaseAllRequests()
{
    if (gManager != nullptr)
        gManager->ReleaseAll();
}

// The caller's array descriptor holds its data pointer, then its length in bytes (64-bit):
// its memory takes no more than that, so a shorter array refuses the request.
uint32_t DestinationCapacity(const AsyncReadbackRequestNode& node, const void* memory, uint32_t byteCount)
{
    if (memory == nullptr)
        return byteCount;
    static_assert(sizeof(void*) + sizeof(uint64_t) <= sizeof(AsyncReadbackRequestNode::destinationArray));
    uint64_t length;
    std::memcpy(&length, node.destinationArray + sizeof(void*), sizeof(length));
    return uint32_t(std::min<uint64_t>(length, UINT32_MAX));
}

// The running callback set its own user data on its request again: that callback
// releases it once it returned, so neither a replacement nor a release gives it back.
// A new request on the same node that took the same user data holds it for itself.
bool HeldByRunningCallback(const AsyncReadbackRequestNode& node)
{
    return node.version == node.runningVersion && node.release == node.runningRelease && node.userData == node.runningUserData;
}

void ClearCallback(AsyncReadbackRequestNode& node)
{
    node.callback = nullptr;
    node.release = nullptr;
    node.userData = kNoUserData;
}
}

void RunAsyncReadbackCallback(AsyncReadbackRequestNode& node)
{
    // Called again from a callback that set another: the loop below runs that one. A new
    // request on the node, once the running one was released, is called back now.
    if (node.runningCallback && node.runningVersion == node.version)
        return;
    node.runningCallback = true;
    node.runningVersion = node.version;
    while (node.callback != nullptr || node.release != nullptr)
    {
        // Taken off the request first, so that a callback set while this one runs
        // neither releases this user data under it nor runs inside it.
        const AsyncReadbackCallback callback = node.callback;
        const AsyncReadbackRelease release = node.release;
        void* const userData = node.userData;
        const uint32_t version = node.version;
        ClearCallback(node);
        if (callback != nullptr)
        {
            node.runningRelease = release;
            node.runningUserData = userData;
            AsyncGPUReadbackRequest handle{&node, node.version};
            callback(&handle, userData);
            node.runningRelease = nullptr;
            node.runningUserData = nullptr;
        }
        // The same user data set again stays held for the callback that takes it.
        const bool setAgain = node.version == version && node.release == release && node.userData == userData;
        if (release != nullptr && !setAgain)
            release(userData);
        // Released under its callback or its release function, the request may already
        // serve a new one from the pool: what is set on it now is that request's, called
        // back when it completes.
        if (node.version != version)
            break;
    }
    node.runningCallback = false;
}

// Held by each call that runs callbacks or release functions: the manager destroyed
// from inside one goes away once the outermost such call returns, not under it.
struct AsyncReadbackManager::UserCodeScope
{
    explicit UserCodeScope(AsyncReadbackManager& manager) : manager(manager) { ++manager.m_UserCodeDepth; }
    ~UserCodeScope()
    {
        if (--manager.m_UserCodeDepth != 0 || !manager.m_DestroyWhenIdle)
            return;
        manager.m_DestroyWhenIdle = false;
        VISTREL_DELETE(&manager, MemLabelId::Default);
    }
    UserCodeScope(const UserCodeScope&) = delete;
    UserCodeScope& operator=(const UserCodeScope&) = delete;

    AsyncReadbackManager& manager;
};

void AsyncReadbackManager::Destroy()
{
    if (m_UserCodeDepth == 0)
    {
        VISTREL_DELETE(this, MemLabelId::Default);
        return;
    }
    m_DestroyWhenIdle = true;
    ReleaseAll();
}

AsyncReadbackManager::~AsyncReadbackManager()
{
    // Nothing would release a request issued now: a release function run below is refused
    // one, so that one keeping a readback in flight ends with the manager too.
    m_Destroying = true;
    ReleaseAll();
    for (AsyncReadbackRequestNode* node : m_Free)
        VISTREL_DELETE(node, MemLabelId::Default);
}

AsyncReadbackRequestNode* AsyncReadbackManager::TakeFreeNode()
{
    AsyncReadbackRequestNode* node;
    if (m_Free.empty())
        node = VISTREL_NEW(AsyncReadbackRequestNode, MemLabelId::Default)();
    else
    {
        node = m_Free.front();
        m_Free.pop_front();
    }
    ClearCallback(*node);
    std::memset(node->destinationArray, 0, sizeof(node->destinationArray));
    return node;
}

void AsyncReadbackManager::UseDestination(AsyncReadbackRequestNode& node, const void* destination, void*& memory)
{
    memory = nullptr;
    if (destination == nullptr)
        return;
    void* data;
    std::memcpy(&data, destination, sizeof(data));
    if (data == nullptr)
        return;
    std::memcpy(node.destinationArray, destination, sizeof(node.destinationArray));
    memory = data;
}

AsyncGPUReadbackRequest AsyncReadbackManager::Issue(AsyncReadbackRequestNode* node)
{
    // A request whose device call failed still completes, with its status, at the next update.
    m_Pending.push_front(node);
    return AsyncGPUReadbackRequest{node, node->version};
}

AsyncGPUReadbackRequest AsyncReadbackManager::RequestBuffer(uint32_t buffer, uint32_t bufferSize, uint32_t byteCount, uint32_t byteOffset,
                                                            const void* destination)
{
    if (m_Destroying || ValidateAsyncReadbackBufferRequest(buffer, bufferSize, byteCount, byteOffset) == 0)
        return {};
    AsyncReadbackRequestNode* node = TakeFreeNode();
    void* memory;
    UseDestination(*node, destination, memory);
    node->buffer.Init(DestinationCapacity(*node, memory, byteCount), MemLabelId::TempBackgroundJobAlloc, memory);
    node->buffer.RequestBuffer(buffer, bufferSize, byteCount, byteOffset);
    return Issue(node);
}

AsyncGPUReadbackRequest AsyncReadbackManager::RequestTexture(const Texture& texture, int32_t mip, int32_t x, int32_t width, int32_t y,
                                                             int32_t height, int32_t z, int32_t depth, GraphicsFormat format,
                                                             const void* destination)
{
    if (m_Destroying)
        return {};
    const uint32_t bytes = ValidateAsyncReadbackTextureRequest(&texture, mip, x, width, y, height, z, depth, format);
    if (bytes == 0)
        return {};
    AsyncReadbackRequestNode* node = TakeFreeNode();
    void* memory;
    UseDestination(*node, destination, memory);
    node->buffer.Init(DestinationCapacity(*node, memory, bytes), MemLabelId::TempBackgroundJobAlloc, memory);
    node->buffer.RequestTexture(texture, mip, x, width, y, height, z, depth, format);
    return Issue(node);
}

void AsyncReadbackManager::SetCallback(const AsyncGPUReadbackRequest& request, AsyncReadbackCallback callback, AsyncReadbackRelease release,
                                       void* userData)
{
    const UserCodeScope scope(*this);
    if (request.request == nullptr || request.request->version != request.version)
        return;
    AsyncReadbackRequestNode& node = *request.request;
    // A replaced callback never runs: what its user data holds is given back now, unless
    // the running callback set its own again, which releases it after returning.
    const bool replaced = node.release != release || node.userData != userData;
    const AsyncReadbackRelease replacedRelease = replaced && !HeldByRunningCallback(node) ? node.release : nullptr;
    void* const replacedUserData = node.userData;
    node.callback = callback;
    node.release = release;
    node.userData = userData;
    // Given back once the new callback took its place, so that a release function that
    // calls back into the manager finds the request as its caller left it.
    if (replacedRelease != nullptr)
        replacedRelease(replacedUserData);
    if (node.version == request.version && node.buffer.GetStatus() != GfxAsyncReadbackData::kPending)
        RunAsyncReadbackCallback(node);
}

void AsyncReadbackManager::ReleaseNode(AsyncReadbackRequestNode& node)
{
    node.buffer.Release();
    const AsyncReadbackRelease release = HeldByRunningCallback(node) ? nullptr : node.release;
    void* const userData = node.userData;
    ++node.version;
    ClearCallback(node);
    // Last, on a request already back in the pool: the release function may call back
    // into the manager.
    if (release != nullptr)
        release(userData);
}

void AsyncReadbackManager::ReleaseList(std::list<AsyncReadbackRequestNode*>& list)
{
    // One at a time off the list: a release function may release the rest itself.
    while (!list.empty())
    {
        AsyncReadbackRequestNode* node = list.front();
        m_Free.splice(m_Free.end(), list, list.begin());
        ReleaseNode(*node);
    }
    ++m_ListReleases;
}

void AsyncReadbackManager::Update()
{
    const UserCodeScope scope(*this);
    ReleaseList(m_Completed);
    for (auto it = m_Pending.begin(); it != m_Pending.end();)
    {
        auto next = std::next(it);
        if ((*it)->buffer.Update(false) != GfxAsyncReadbackData::kPending)
            m_Finished.splice(m_Finished.end(), m_Pending, it);
        it = next;
    }
    // One at a time off the list: an update inside a callback calls back the rest and
    // releases only those called back; a release of all releases the rest uncalled.
    while (!m_Finished.empty())
    {
        AsyncReadbackRequestNode* node = m_Finished.front();
        m_Completed.splice(m_Completed.end(), m_Finished, m_Finished.begin());
        RunAsyncReadbackCallback(*node);
    }
}

void AsyncReadbackManager::WaitAll()
{
    const UserCodeScope scope(*this);
    const uint32_t releases = m_ListReleases;
    for (auto it = m_Pending.begin(); it != m_Pending.end(); ++it)
    {
        if ((*it)->buffer.Update(true) == GfxAsyncReadbackData::kPending)
            continue;
        RunAsyncReadbackCallback(**it);
        if (m_ListReleases != releases)
            return;
    }
}

void AsyncReadbackManager::ReleaseAll()
{
    const UserCodeScope scope(*this);
    // Only the requests live now: one a release function issues meanwhile stays pending,
    // so one that keeps a readback in flight cannot keep this walk going. A nested call
    // takes the walk over.
    m_Releasing.splice(m_Releasing.end(), m_Completed);
    m_Releasing.splice(m_Releasing.end(), m_Finished);
    m_Releasing.splice(m_Releasing.end(), m_Pending);
    ReleaseList(m_Releasing);
}

AsyncReadbackManager* GetAsyncReadbackManager() { return gManager; }

void CreateAsyncReadbackManager()
{
    if (gManager != nullptr)
        return;
    gManager = VISTREL_NEW(AsyncReadbackManager, MemLabelId::Default)();
    RegisterPlayerLoopStep(kPlayerLoopStep_EarlyUpdate_UpdateAsyncReadbackManager, &UpdateManager);
    GetGlobalCallbacks().beforeDomainUnload.Register(&ReleaseAllRequests);
}

void DestroyAsyncReadbackManager()
{
    if (gManager == nullptr)
        return;
    // Gone before its requests' release functions run: one that destroys it again does nothing.
    AsyncReadbackManager* manager = gManager;
    gManager = nullptr;
    UnregisterPlayerLoopStep(kPlayerLoopStep_EarlyUpdate_UpdateAsyncReadbackManager, &UpdateManager);
    GetGlobalCallbacks().beforeDomainUnload.Unregister(&ReleaseAllRequests);
    manager->Destroy();
}
