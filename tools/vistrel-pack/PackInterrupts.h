#pragma once
// A SIGINT, SIGTERM or SIGHUP that ends a pack takes its unfinished folder with it.

#include <filesystem>
#include <mutex>

// Blocks the signals in the calling thread and in the threads it starts later,
// and waits for them on a thread of its own, which removes the folder being
// built (StagingFolder) and then ends the process as the signal would. Call it
// before any other thread starts. A signal the process was started with
// ignored (a script's `cmd &`) stays ignored.
void RemoveStagingOnInterrupt();

// While it lives, `folder` is removed by an interrupt. Made once the folder
// exists; the move into place claims it first, so that an interrupt never
// removes a folder that has moved.
class StagingFolder
{
public:
    StagingFolder();
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // Creates `folder` and marks it, both before an interrupt can be handled; false when it cannot be made.
    bool Create(const std::filesystem::path& folder, std::error_code& failure);
    // Held while the pack writes into the folder: an interrupt waits for the
    // writing to end and removes the folder while nothing is added to it.
    std::unique_lock<std::mutex> Writing();
    // From here on an interrupt waits until the lock goes, and leaves the folder
    // alone. One that came before is let remove it: then this never returns.
    std::unique_lock<std::mutex> Claim();
};
