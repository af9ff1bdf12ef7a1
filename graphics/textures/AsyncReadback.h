#pragma once
// Asynchronous readback of a texture region or buffer range into CPU memory: a
// buffer holds the destination and one device readback record; the manager keeps
// a pool of requests, polls them once per frame and runs their callbacks.

#include <cstdint>
#include <list>

#include "core/memory/MemLabelId.h"
#include "core/scripting/ScriptingTypes.h"
#include "graphics/device/GfxAsyncReadback.h"
#include "graphics/textures/GraphicsFormat.h"

class Texture;

// Formats that readbacks, 32-bit pixel writes and the image code take as
// source and destination (tested on the linear twin).
bool IsAsyncReadbackFormatSupported(GraphicsFormat format);

// The byte count of a valid request, else 0 after logging why.
uint32_t ValidateAsyncReadbackTextureRequest(const Texture* texture, int32_t mip, int32_t x, int32_t width, int32_t y, int32_t height, int32_t z,
                                             int32_t depth, GraphicsFormat format);
uint32_t ValidateAsyncReadbackBufferRequest(uint32_t buffer, uint32_t bufferSize, uint32_t byteCount, uint32_t byteOffset);

class AsyncReadbackBuffer
{
public:
    AsyncReadbackBuffer() = default;
    ~AsyncReadbackBuffer() { Release(); }
    AsyncReadbackBuffer(const AsyncReadbackBuffer&) = delete;
    AsyncReadbackBuffer& operator=(const AsyncReadbackBuffer&) = delete;

    // Destination: the caller's memory, else the inline area up to 64 bytes, else owned heap memory.
    void Init(uint32_t capacity, MemLabelId label, void* destination);
    int32_t RequestBuffer(uint32_t buffer, uint32_t bufferSize, uint32_t byteCount, uint32_t byteOffset);
    int32_t RequestTexture(const Texture& texture, int32_t mip, int32_t x, int32_t width, int32_t y, int32_t height, int32_t z, int32_t depth,
                           GraphicsFormat format);
    int32_t RequestTextureMip(const Texture& texture, int32_t mip);
    int32_t GetStatus() const { return m_Data != nullptr ? m_Data->status.load() : GfxAsyncReadbackData::kIdle; }
    int32_t Update(bool wait);
    // Waits for a request in progress, then frees the device record and owned memory.
    void Release();

    void* GetData() const { return m_Destination; }
    uint32_t GetLayerSize() const { return m_LayerSize; }
    uint32_t GetCapacity() const { return m_Capacity; }
    bool UsesInlineStorage() const { return m_Destination == m_Inline; }
    const GfxAsyncReadbackRequest& GetRequest() const { return m_Request; }

private:
    GfxAsyncReadbackData* m_Data = nullptr;
    GfxAsyncReadbackRequest m_Request;
    uint32_t m_LayerSize = 0;
    uint32_t m_Capacity = 0;
    void* m_Destination = nullptr;
    MemLabelId m_Label = MemLabelId::TempBackgroundJobAlloc;
    bool m_OwnsMemory = false;
    alignas(16) uint8_t m_Inline[64] = {};
};

struct AsyncReadbackRequestNode;

// {request, version}: a handle whose version is older than its request's refers to a released request.
struct AsyncGPUReadbackRequest
{
    AsyncReadbackRequestNode* request = nullptr;
    uint32_t version = 0;
};

using AsyncReadbackCallback = void (*)(AsyncGPUReadbackRequest* request, void* userData);
using AsyncReadbackRelease = void (*)(void* userData);

struct AsyncReadbackRequestNode
{
    AsyncReadbackBuffer buffer;
    AsyncReadbackCallback callback = nullptr;
    AsyncReadbackRelease release = nullptr;
    void* userData = reinterpret_cast<void*>(intptr_t(-1));
    uint32_t version = 0;
    // Set while the request's callbacks run; a callback set meanwhile runs after the current one.
    bool runningCallback = false;
    // The release function and user data of the callback running now, and the version it
    // runs for: set on that request again and then replaced, they are still that
    // callback's to release, once it returned.
    AsyncReadbackRelease runningRelease = nullptr;
    void* runningUserData = nullptr;
    uint32_t runningVersion = 0;
    // The caller's destination array descriptor: data pointer, then its length in bytes (64 bits).
    uint8_t destinationArray[16] = {};
};

class AsyncReadbackManager
{
public:
    AsyncReadbackManager() = default;
    ~AsyncReadbackManager();
    AsyncReadbackManager(const AsyncReadbackManager&) = delete;
    AsyncReadbackManager& operator=(const AsyncReadbackManager&) = delete;

    // `destination` is a 16-byte array descriptor (data pointer, then its length in
    // bytes as 64 bits) or null. A null handle when the checks fail, and while the
    // manager is being destroyed.
    AsyncGPUReadbackRequest RequestBuffer(uint32_t buffer, uint32_t bufferSize, uint32_t byteCount, uint32_t byteOffset,
                                          const void* destination);
    AsyncGPUReadbackRequest RequestTexture(const Texture& texture, int32_t mip, int32_t x, int32_t width, int32_t y, int32_t height,
                                           int32_t z, int32_t depth, GraphicsFormat format, const void* destination);
    // Runs the callback at once when the request is no longer in progress.
    void SetCallback(const AsyncGPUReadbackRequest& request, AsyncReadbackCallback callback, AsyncReadbackRelease release, void* userData);
    // A managed delegate taking the request handle; a null delegate does nothing. The
    // request holds the delegate strongly until its callback has run.
    void SetScriptingCallback(const AsyncGPUReadbackRequest& request, ScriptingObjectPtr delegate);
    // Calls the delegate's Invoke with the handle; an exception it throws is logged.
    static void InvokeScriptingCallback(const AsyncGPUReadbackRequest& request, ScriptingObjectPtr delegate);
    // Once per frame: releases last frame's completed requests, polls the pending ones
    // and runs the callbacks of those that finished.
    void Update();
    void WaitAll();
    // Shutdown and the engine's release event: every request live now goes back to the
    // pool; one that a release function issues meanwhile stays pending.
    void ReleaseAll();

    size_t GetPendingCount() const { return m_Pending.size(); }
    size_t GetCompletedCount() const { return m_Completed.size(); }
    size_t GetFreeCount() const { return m_Free.size(); }

private:
    friend void DestroyAsyncReadbackManager();
    struct UserCodeScope;
    // Now, or once the callback or release function that called it returned: the
    // requests are released at once.
    void Destroy();
    AsyncReadbackRequestNode* TakeFreeNode();
    AsyncGPUReadbackRequest Issue(AsyncReadbackRequestNode* node);
    void UseDestination(AsyncReadbackRequestNode& node, const void* destination, void*& memory);
    void ReleaseNode(AsyncReadbackRequestNode& node);
    // Releases every request of the list into the pool.
    void ReleaseList(std::list<AsyncReadbackRequestNode*>& list);

    std::list<AsyncReadbackRequestNode*> m_Pending;
    std::list<AsyncReadbackRequestNode*> m_Completed;
    // Finished, their callbacks still to run by the update that found them.
    std::list<AsyncReadbackRequestNode*> m_Finished;
    std::list<AsyncReadbackRequestNode*> m_Free;
    // Taken off the other lists by a release of all, and released one at a time.
    std::list<AsyncReadbackRequestNode*> m_Releasing;
    // Counts lists released into the pool: a walk running callbacks stops once one of them did it.
    uint32_t m_ListReleases = 0;
    // Calls running callbacks or release functions, and a destruction they asked for.
    uint32_t m_UserCodeDepth = 0;
    bool m_DestroyWhenIdle = false;
    // Set by the destructor: new requests are refused.
    bool m_Destroying = false;
};

// Null outside the time between graphics start-up and shutdown.
AsyncReadbackManager* GetAsyncReadbackManager();
// Made with the graphics device: hooks the manager's per-frame update into the player
// loop and its release into the engine's domain unload; destroying removes both.
void CreateAsyncReadbackManager();
void DestroyAsyncReadbackManager();
// Runs a request's callback and release function, then clears them; a callback
// set on the request by the one running runs next.
void RunAsyncReadbackCallback(AsyncReadbackRequestNode& node);
