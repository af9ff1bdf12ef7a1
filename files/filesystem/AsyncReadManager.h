#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "core/threads/Thread.h"

class FileAccessor;

enum AsyncReadStatus : int32_t
{
    kAsyncReadComplete = 0,
    kAsyncReadInProgress = 1,
    kAsyncReadFailed = 2,
    kAsyncReadIdle = 3,
    kAsyncReadTruncated = 4,
    kAsyncReadCancelled = 5,
};

struct AsyncReadCommand;
using AsyncReadCallback = void (*)(AsyncReadCommand& command, AsyncReadStatus status);

// One read request: `size` bytes of `fileName` from `offset` into `buffer`.
// The command must stay alive until its callback has run; one without a
// callback may go once its status has left kAsyncReadInProgress.
struct AsyncReadCommand
{
    AsyncReadCommand();
    // Clears the request: state idle, the given type, no buffer or callback.
    void Reset(int32_t commandType = 0);

    core::string fileName;
    dynamic_array<uint8_t> blocks;
    int32_t type = 0;
    uint64_t offset = 0;
    size_t size = 0;
    void* buffer = nullptr;
    AsyncReadCallback callback = nullptr;
    void* userData = nullptr;
    // Bytes read when done.
    size_t bytesRead = 0;
    // Callers may poll it while the reading thread sets it; the bytes and
    // bytesRead are in place once it leaves kAsyncReadInProgress.
    std::atomic<int32_t> status{kAsyncReadIdle};
};

// Reads files on its own thread ("Loading.AsyncRead") in request order, through
// the file system (any mounted handler), keeping files open between requests
// until the file system reports a change.
class AsyncReadManager
{
public:
    AsyncReadManager();
    ~AsyncReadManager();
    AsyncReadManager(const AsyncReadManager&) = delete;
    AsyncReadManager& operator=(const AsyncReadManager&) = delete;

    void Request(AsyncReadCommand& command);
    // A command still queued is called back as cancelled on the reading thread,
    // ahead of the other queued requests; false when it already runs, ran or was cancelled.
    bool Cancel(AsyncReadCommand& command);
    // Closes the manager's open handle of the file (after the requests queued before),
    // however the path spelled its separators when it was read.
    void CloseFile(const char* path);
    // Reads on the calling thread; true when every byte arrived.
    bool SyncRequest(const char* path, void* destination, size_t size, uint64_t offset);

private:
    struct Item
    {
        AsyncReadCommand* command;
        std::string closePath;
        bool cancelled = false;
    };

    static void* ThreadEntry(void* self);
    // Closes every open file, once a read in progress is done.
    static void CloseAllFiles(void* self);
    void Run();
    void Execute(AsyncReadCommand& command);
    // The cancellation's callback; its status only when no other request or
    // cancellation of the command is queued.
    void ReportCancelled(AsyncReadCommand& command);
    static void Finish(AsyncReadCommand& command, AsyncReadStatus status, size_t bytesRead);
    FileAccessor* OpenFile(const std::string& path);

    Thread m_Thread;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::deque<Item> m_Queue;
    bool m_Quit = false;
    // Held while a file is opened, read or closed.
    std::mutex m_FilesLock;
    std::map<std::string, std::unique_ptr<FileAccessor>> m_OpenFiles;
};

// Creates the manager and starts its thread; StopAsyncReadManager finishes queued reads and ends it.
void StartAsyncReadManager();
void StopAsyncReadManager();
// Null before start.
AsyncReadManager* GetAsyncReadManager();
