#pragma once

// Held by a thread while it waits in a dispatch call. A global queue worker
// that waits lets another worker run in its place, as the platform's pool
// does, so global blocks that wait for later global blocks still see them run.
class GlobalWorkerWait {
public:
    GlobalWorkerWait();
    ~GlobalWorkerWait();
    GlobalWorkerWait(const GlobalWorkerWait&) = delete;
    GlobalWorkerWait& operator=(const GlobalWorkerWait&) = delete;

private:
    const bool worker_;
};
