/*
 * Installs a seccomp filter on the calling thread and lets a callback decide the fate of the
 * system calls it picks out. WatchSystemCalls builds the filter and starts a detached thread, then
 * passes it the listener descriptor through a promise. That thread loops in Answer, receiving one
 * held call at a time and replying before it takes the next. WatchedText is there for callbacks
 * that need the string behind a pointer argument.
 */
#include "tools/vistrel-pack/tests/SystemCallWatch.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace
{
#if defined(__x86_64__)
    constexpr uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this target"
#endif

    // The caller stays blocked while `answer` runs, so `answer` must not wait for anything that
    // thread has yet to do, such as releasing a lock.
    void Answer(int listener, const std::function<int(const WatchedCall&)>& answer)
    {
        seccomp_notif_sizes sizes{};
        if (syscall(__NR_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0)
            return;
        // The kernel's structures may have grown beyond the headers'.
        std::vector<uint8_t> request(std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
        std::vector<uint8_t> response(std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
        for (;;)
        {
            // The kernel refuses a receive buffer that is not zeroed, and the last call's data is
            // still in it.
            std::memset(request.data(), 0, request.size());
            if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, request.data()) != 0)
            {
                // A signal broke the wait, or the caller went away before its call was read;
                // neither ends the watch.
                if (errno == EINTR || errno == ENOENT)
                    continue;
                return;
            }
            const auto& held = *reinterpret_cast<const seccomp_notif*>(request.data());
            WatchedCall call{ held.data.nr, {} };
            for (int i = 0; i < 6; ++i)
                call.arguments[i] = held.data.args[i];
            const int error = answer(call);
            std::memset(response.data(), 0, response.size());
            auto& reply = *reinterpret_cast<seccomp_notif_resp*>(response.data());
            // The id ties the reply to its held call. Continuing also requires the error and value
            // fields to be zero, which the clearing above ensures.
            reply.id = held.id;
            if (error == 0)
                reply.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            else
                reply.error = -error;
            // A caller that went away in between needs no answer.
            ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &reply);
        }
    }
}

std::string WatchedText(uint64_t pointer)
{
    std::string text;
    char piece[256];
    for (;;)
    {
        iovec local{ piece, sizeof(piece) };
        iovec remote{ reinterpret_cast<void*>(pointer + text.size()), sizeof(piece) };
        // A piece that runs into an unmapped page comes back short, ending the text.
        const ssize_t read = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (read <= 0)
            return text;
        // For a 300-character path the first piece has no terminator and adds 256; the second,
        // read from pointer + 256, ends after 44.
        const size_t length = strnlen(piece, static_cast<size_t>(read));
        text.append(piece, length);
        if (length < sizeof(piece))
            return text;
    }
}

bool WatchSystemCalls(const std::vector<long>& numbers, std::function<int(const WatchedCall&)> answer)
{
    std::vector<sock_filter> program = {
        // Another architecture's calls have other numbers: let them through.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (size_t i = 0; i < numbers.size(); ++i)
    {
        // A match jumps over the other numbers and the allowing return.
        const auto over = static_cast<uint8_t>(numbers.size() - i);
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(numbers[i]), over, 0));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    sock_fprog filter = { static_cast<unsigned short>(program.size()), program.data() };

    // Started before the filter, the answering thread's own calls are never held.
    std::promise<int> listenerPromise;
    std::future<int> listenerFuture = listenerPromise.get_future();
    std::thread([answer = std::move(answer), listener = std::move(listenerFuture)]() mutable {
        const int fd = listener.get();
        if (fd >= 0)
            Answer(fd, answer);
    }).detach();
    int listener = -1;
    // Without privileges, a thread may install a filter only once this is set, and it cannot be
    // unset.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        listener = static_cast<int>(syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
    // Sent on failure too: -1 lets the waiting thread finish without calling `answer`.
    listenerPromise.set_value(listener);
    return listener >= 0;
}
