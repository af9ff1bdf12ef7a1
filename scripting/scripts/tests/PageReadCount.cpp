/*
 * Uses page protection and a SIGSEGV handler to count the pages of a text that get read. The
 * handler is static and receives no object, so the watched range and the count live in globals
 * shared with it.
 */
#include "scripting/scripts/tests/PageReadCount.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace
{
uintptr_t gBegin = 0;
uintptr_t gEnd = 0;
uintptr_t gPage = 0;
std::atomic<int> gRead{0};
struct sigaction gPrevious = {};
} // namespace

PageReadCount::PageReadCount(const char* text, size_t length, size_t kept)
{
    gPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(text);
    // Rounds the start up and the end down to whole pages. With 4096-byte pages, a text at 8192,
    // 10000 long with 100 kept, is watched from 12288 to 16384: one page.
    gBegin = (start + kept + gPage - 1) / gPage * gPage;
    gEnd = (start + length) / gPage * gPage;
    if (gEnd < gBegin)
        gEnd = gBegin;
    gRead = 0;
    struct sigaction fault = {};
    fault.sa_sigaction = OnFault;
    fault.sa_flags = SA_SIGINFO;
    sigemptyset(&fault.sa_mask);
    sigaction(SIGSEGV, &fault, &m_Previous);
    gPrevious = m_Previous;
    if (gEnd > gBegin)
        mprotect(reinterpret_cast<void*>(gBegin), gEnd - gBegin, PROT_NONE);
}

PageReadCount::~PageReadCount()
{
    if (gEnd > gBegin)
        mprotect(reinterpret_cast<void*>(gBegin), gEnd - gBegin, PROT_READ | PROT_WRITE);
    sigaction(SIGSEGV, &m_Previous, nullptr);
    gBegin = gEnd = 0;
}

int PageReadCount::Read() const
{
    return gRead.load();
}

int PageReadCount::Watched() const
{
    return static_cast<int>((gEnd - gBegin) / gPage);
}

void PageReadCount::OnFault(int, siginfo_t* info, void*)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (address >= gBegin && address < gEnd)
    {
        // Opens the whole page, so the interrupted read succeeds when retried and later reads
        // there are not counted again.
        mprotect(reinterpret_cast<void*>(address / gPage * gPage), gPage, PROT_READ | PROT_WRITE);
        gRead.fetch_add(1);
        return;
    }
    // Not ours: the fault comes back under the handler that was there before.
    sigaction(SIGSEGV, &gPrevious, nullptr);
}
