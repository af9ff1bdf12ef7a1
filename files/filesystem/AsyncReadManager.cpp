#include "files/filesystem/AsyncReadManager.h"

#include <algorithm>
#include <string_view>

#include "core/memory/MemoryManager.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"

namespace
{
AsyncReadManager* g_AsyncReadManager = nullptr;
constexpr size_t kMaxOpenFiles = 16;

// Every storage takes a run of separators as one, so the spellings that differ
// only there name one file and share one open handle, which any of them closes.
std::string OpenFileKey(core::string_ref path)
{
    std::string key;
    for (const char c : std::string_view(path.data(), path.size()))
    {
        if (c != '/' || key.empty() || key.back() != '/')
            key += c;
    }
    return key;
}
}

AsyncReadCommand::AsyncReadCommand() : fileName(MemLabelId::String), blocks(MemLabelId::DynamicArray)
{
    Reset();
}

void AsyncReadCommand::Reset(int32_t commandType)
{
    fileName.clear();
    status = kAsyncReadIdle;
    type = commandType;
    offset = 0;
    size = 0;
    buffer = nullptr;
    callback = nullptr;
    userData = nullptr;
    bytesRead = 0;
    blocks.clear_dealloc();
}

AsyncReadManager::AsyncReadManager()
{
    // A file kept open would outlive its handler, or be read in place of the one now at its path.
    GetFileSystem().AddChangeListener(&AsyncReadManager::CloseAllFiles, this);
    m_Thread.SetName("Loading.AsyncRead");
    m_Thread.Run(&AsyncReadManager::ThreadEntry, this, 0, -1);
}

AsyncReadManager::~AsyncReadManager()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Quit = true;
    }
    m_Wake.notify_all();
    m_Thread.WaitForExit(false);
    GetFileSystem().RemoveChangeListener(&AsyncReadManager::CloseAllFiles, this);
}

void AsyncReadManager::CloseAllFiles(void* self)
{
    AsyncReadManager& manager = *static_cast<AsyncReadManager*>(self);
    std::lock_guard<std::mutex> lock(manager.m_FilesLock);
    manager.m_OpenFiles.clear();
}

void* AsyncReadManager::ThreadEntry(void* self)
{
    static_cast<AsyncReadManager*>(self)->Run();
    return nullptr;
}

void AsyncReadManager::Request(AsyncReadCommand& command)
{
    {
        // Under the lock, which a queued cancellation checks before it reports.
        std::lock_guard<std::mutex> lock(m_Mutex);
        command.status = kAsyncReadInProgress;
        command.bytesRead = 0;
        m_Queue.push_back(Item{&command, std::string()});
    }
    m_Wake.notify_one();
}

bool AsyncReadManager::Cancel(AsyncReadCommand& command)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto found =
            std::find_if(m_Queue.begin(), m_Queue.end(), [&](const Item& item) { return item.command == &command && !item.cancelled; });
        if (found == m_Queue.end())
            return false;
        m_Queue.erase(found);
        m_Queue.push_front(Item{&command, std::string(), true});
    }
    m_Wake.notify_one();
    return true;
}

void AsyncReadManager::CloseFile(const char* path)
{
    if (path == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Queue.push_back(Item{nullptr, OpenFileKey(path)});
    }
    m_Wake.notify_one();
}

bool AsyncReadManager::SyncRequest(const char* path, void* destination, size_t size, uint64_t offset)
{
    FileAccessor file;
    size_t read = 0;
    return file.OpenPath(path, kFileOpenRead) && file.ReadAt(offset, size, destination, &read) && read == size;
}

void AsyncReadManager::Run()
{
    for (;;)
    {
        Item item;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Wake.wait(lock, [&] { return m_Quit || !m_Queue.empty(); });
            if (m_Queue.empty())
                break;
            item = std::move(m_Queue.front());
            m_Queue.pop_front();
        }
        if (item.cancelled)
            ReportCancelled(*item.command);
        else if (item.command != nullptr)
            Execute(*item.command);
        else
        {
            std::lock_guard<std::mutex> lock(m_FilesLock);
            m_OpenFiles.erase(item.closePath);
        }
    }
    CloseAllFiles(this);
}

FileAccessor* AsyncReadManager::OpenFile(const std::string& path)
{
    const auto found = m_OpenFiles.find(path);
    if (found != m_OpenFiles.end())
        return found->second.get();
    auto file = std::make_unique<FileAccessor>();
    // The whole name: an entry refuses one with a NUL inside, which cut there would name another file.
    if (!file->Open(FileSystemEntry(core::string_ref(path.data(), path.size())), kFileOpenRead))
        return nullptr;
    if (m_OpenFiles.size() >= kMaxOpenFiles)
        m_OpenFiles.erase(m_OpenFiles.begin());
    return m_OpenFiles.emplace(path, std::move(file)).first->second.get();
}

void AsyncReadManager::Execute(AsyncReadCommand& command)
{
    AsyncReadStatus status = kAsyncReadFailed;
    size_t read = 0;
    {
        std::lock_guard<std::mutex> lock(m_FilesLock);
        FileAccessor* file = OpenFile(OpenFileKey(command.fileName));
        if (file != nullptr && file->ReadAt(command.offset, command.size, command.buffer, &read))
            status = read == command.size ? kAsyncReadComplete : kAsyncReadTruncated;
    }
    // Outside the lock: a callback that changes a file has the file system close them all, which takes it.
    Finish(command, status, read);
}

void AsyncReadManager::ReportCancelled(AsyncReadCommand& command)
{
    AsyncReadCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        callback = command.callback;
        // Requested again meanwhile: the status is the new request's, still in
        // progress, also when that was cancelled too and its report waits.
        const bool requestedAgain =
            std::any_of(m_Queue.begin(), m_Queue.end(), [&](const Item& item) { return item.command == &command; });
        if (!requestedAgain)
        {
            command.bytesRead = 0;
            command.status.store(kAsyncReadCancelled, std::memory_order_release);
        }
    }
    if (callback != nullptr)
        callback(command, kAsyncReadCancelled);
}

void AsyncReadManager::Finish(AsyncReadCommand& command, AsyncReadStatus status, size_t bytesRead)
{
    // A caller that polls may free the command as soon as the status is out.
    const AsyncReadCallback callback = command.callback;
    command.bytesRead = bytesRead;
    command.status.store(status, std::memory_order_release);
    if (callback != nullptr)
        callback(command, status);
}

void StartAsyncReadManager()
{
    if (g_AsyncReadManager == nullptr)
        g_AsyncReadManager = VISTREL_NEW(AsyncReadManager, MemLabelId::File)();
}

void StopAsyncReadManager()
{
    VISTREL_DELETE(g_AsyncReadManager, MemLabelId::File);
    g_AsyncReadManager = nullptr;
}

AsyncReadManager* GetAsyncReadManager()
{
    return g_AsyncReadManager;
}
