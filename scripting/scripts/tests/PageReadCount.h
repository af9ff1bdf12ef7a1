#pragma once
// Counts how much of a long text is read: every whole page of it past its first
// `kept` bytes is made unreadable, and the first read of each such page is
// counted and then let through. One count may watch at a time.

#include <csignal>
#include <cstddef>

class PageReadCount
{
public:
    PageReadCount(const char* text, size_t length, size_t kept);
    ~PageReadCount();
    PageReadCount(const PageReadCount&) = delete;
    PageReadCount& operator=(const PageReadCount&) = delete;

    // The watched pages read so far, and how many there are.
    int Read() const;
    int Watched() const;

private:
    static void OnFault(int signal, siginfo_t* info, void* context);
    struct sigaction m_Previous = {};
};
