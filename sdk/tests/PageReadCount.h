#pragma once
// Counts how much of a long text is read: every whole page of it past its first
// `kept` bytes is made unreadable, and the first read of each such page is
// counted and then let through. One count may watch at a time.

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

class PageReadCount
{
public:
    PageReadCount(const char* text, size_t length, size_t kept)
    {
        s_Page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const uintptr_t start = reinterpret_cast<uintptr_t>(text);
        s_Begin = (start + kept + s_Page - 1) / s_Page * s_Page;
        s_End = (start + length) / s_Page * s_Page;
        if (s_End < s_Begin)
            s_End = s_Begin;
        s_Read = 0;
        struct sigaction fault = {};
        fault.sa_sigaction = OnFault;
        fault.sa_flags = SA_SIGINFO;
        sigemptyset(&fault.sa_mask);
        sigaction(SIGSEGV, &fault, &s_Previous);
        if (s_End > s_Begin)
            mprotect(reinterpret_cast<void*>(s_Begin), s_End - s_Begin, PROT_NONE);
    }
    ~PageReadCount()
    {
        if (s_End > s_Begin)
            mprotect(reinterpret_cast<void*>(s_Begin), s_End - s_Begin, PROT_READ | PROT_WRITE);
        sigaction(SIGSEGV, &s_Previous, nullptr);
        s_Begin = s_End = 0;
    }
    PageReadCount(const PageReadCount&) = delete;
    PageReadCount& operator=(const PageReadCount&) = delete;

    // The watched pages read so far, and how many there are.
    int Read() const { return s_Read.load(); }
    int Watched() const { return static_cast<int>((s_End - s_Begin) / s_Page); }

private:
    static void OnFault(int, siginfo_t* info, void*)
    {
        const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
        if (address >= s_Begin && address < s_End)
        {
            mprotect(reinterpret_cast<void*>(address / s_Page * s_Page), s_Page, PROT_READ | PROT_WRITE);
            s_Read.fetch_add(1);
            return;
        }
        // Not ours: the fault comes back under the handler that was there before.
        sigaction(SIGSEGV, &s_Previous, nullptr);
    }

    static inline uintptr_t s_Begin = 0;
    static inline uintptr_t s_End = 0;
    static inline uintptr_t s_Page = 0;
    static inline std::atomic<int> s_Read{0};
    static inline struct sigaction s_Previous = {};
};
