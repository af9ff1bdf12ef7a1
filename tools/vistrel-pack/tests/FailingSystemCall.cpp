/*
 * Builds a short seccomp filter that answers one system call with a chosen errno, then installs it
 * on the calling thread, from which threads and processes started later inherit it.
 */
#include "tools/vistrel-pack/tests/FailingSystemCall.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>
#include <cstdint>

namespace
{
#if defined(__x86_64__)
    constexpr uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this target"
#endif
}

bool FailSystemCall(long number, int error)
{
    // Jump offsets count the instructions skipped: a foreign architecture skips 3 and another call
    // number skips 1, both landing on the final ALLOW.
    sock_filter program[] = {
        // Another architecture's calls have other numbers: let them through.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter = { static_cast<unsigned short>(sizeof(program) / sizeof(program[0])), program };
    // An unprivileged process may install a filter only after setting no_new_privs.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}
