#include "tools/vistrel-pack/PackInterrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tools/vistrel-pack/DataFolderPacker.h"

namespace fs = std::filesystem;

namespace
{
    // Never destroyed: the waiting thread may use them until the process ends.
    struct Staging
    {
        std::mutex lock;
        fs::path folder;  // empty while no pack builds one
        sigset_t caught{};  // the signals the waiting thread takes
        std::atomic<bool> taken{ false };
    };

    Staging& Shared()
    {
        static Staging* staging = new Staging;
        return *staging;
    }

    constexpr int kSignals[] = { SIGINT, SIGTERM, SIGHUP };

    void RemoveAndEnd(int signal)
    {
        Staging& staging = Shared();
        staging.taken = true;
        // Held until the end: no write into the folder and no move into place starts after this.
        staging.lock.lock();
        if (!staging.folder.empty())
            RemovePackedFolder(staging.folder);
        struct sigaction fallback{};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal, &fallback, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        raise(signal);
    }
}

void RemoveStagingOnInterrupt()
{
    sigset_t caught;
    sigemptyset(&caught);
    for (const int signal : kSignals)
    {
        // A blocked signal is kept for the wait even when it is ignored.
        if (struct sigaction inherited{}; sigaction(signal, nullptr, &inherited) != 0 || inherited.sa_handler != SIG_IGN)
            sigaddset(&caught, signal);
    }
    pthread_sigmask(SIG_BLOCK, &caught, nullptr);
    Shared().caught = caught;
    std::thread([caught] {
        int signal = 0;
        while (sigwait(&caught, &signal) != 0)
        {
        }
        RemoveAndEnd(signal);
    }).detach();
}

namespace
{
    // A signal still pending, or taken by the waiting thread that has yet to get the lock.
    bool InterruptOnItsWay(Staging& staging)
    {
        if (staging.taken)
            return true;
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        for (const int signal : kSignals)
        {
            if (sigismember(&staging.caught, signal) == 1 && sigismember(&pending, signal) == 1)
                return true;
        }
        return false;
    }
}

StagingFolder::StagingFolder() = default;

StagingFolder::~StagingFolder()
{
    Staging& staging = Shared();
    const std::lock_guard<std::mutex> guard(staging.lock);
    staging.folder.clear();
}

bool StagingFolder::Create(const fs::path& folder, std::error_code& failure)
{
    Staging& staging = Shared();
    const std::lock_guard<std::mutex> guard(staging.lock);
    if (!fs::create_directory(folder, failure))
        return false;
    staging.folder = folder;
    return true;
}

std::unique_lock<std::mutex> StagingFolder::Writing()
{
    return std::unique_lock<std::mutex>(Shared().lock);
}

std::unique_lock<std::mutex> StagingFolder::Claim()
{
    Staging& staging = Shared();
    std::unique_lock<std::mutex> held(staging.lock);
    // An interrupt that came before, while the files were written or flushed,
    // removes the folder and ends the process: the move, which would replace
    // the folder packed before, never starts.
    if (InterruptOnItsWay(staging))
    {
        held.unlock();
        for (;;)
            pause();
    }
    staging.folder.clear();
    return held;
}
