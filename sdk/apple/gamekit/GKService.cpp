#include "sdk/apple/gamekit/GKService.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSClassRegistry.h"

namespace {
const bool registered = (NSRegisterFramework("GameKit"), NSSetFrameworkAbsent("GameKit", true),
                         NSRegisterClass({"GKLocalPlayer", nullptr}), NSRegisterClass({"GKPlayer", nullptr}),
                         NSRegisterClass({"GKScore", nullptr}), NSRegisterClass({"GKAchievement", nullptr}),
                         NSRegisterClass({"GKAchievementDescription", nullptr}), NSRegisterClass({"GKLeaderboard", nullptr}),
                         NSRegisterClass({"GKGameCenterViewController", nullptr}), true);

class AnswerThread {
public:
    ~AnswerThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
        // Released unlocked while this is whole: what they hold may post on its
        // way out, which post refuses now that the service stops.
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            dropped.swap(answers_);
        }
    }

    void post(std::function<void()> answer)
    {
        std::function<void()> refused;  // released after the lock, as above
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            refused = std::move(answer);
            return;
        }
        answers_.push_back(std::move(answer));
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        wake_.notify_all();
    }

    void waitUntilIdle()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (std::this_thread::get_id() != thread_.get_id()) {
            idle_.wait(lock, [this] { return answers_.empty() && !running_; });
            return;
        }
        // An answer waiting would wait for itself: it runs those queued behind
        // it here instead, in their order, as the thread would have next.
        while (!stopping_ && !answers_.empty()) {
            std::function<void()> answer = std::move(answers_.front());
            answers_.pop_front();
            lock.unlock();
            answer();
            // Released unlocked: what it holds may post again on its way out.
            answer = nullptr;
            lock.lock();
        }
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !answers_.empty(); });
            // Stopping is the exit: the statics the answers use may be gone, so
            // the queued ones are dropped, as a process's end drops them.
            if (stopping_)
                return;
            std::function<void()> answer = std::move(answers_.front());
            answers_.pop_front();
            running_ = true;
            lock.unlock();
            answer();
            answer = nullptr;
            lock.lock();
            running_ = false;
            if (answers_.empty())
                idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> answers_;
    std::thread thread_;
    bool running_ = false;
    bool stopping_ = false;
};

// A forked child's copy names the parent's answer thread, which the child does
// not have: joining it or destroying its conditions would wait for ever, so
// only the process that made it takes it down.
struct AnswerThreadOwner {
    AnswerThread* thread = new AnswerThread;
    pid_t owner = getpid();
    ~AnswerThreadOwner()
    {
        if (getpid() == owner)
            delete thread;
    }
};

AnswerThread& answers()
{
    static AnswerThreadOwner owner;
    return *owner.thread;
}

struct Failures {
    std::mutex mutex;
    std::map<std::string, NSErrorPtr> next;
};

Failures& failures()
{
    static Failures scripted;
    return scripted;
}
}  // namespace

namespace GKService {
void post(std::function<void()> answer) { answers().post(std::move(answer)); }

void hostWaitUntilIdle() { answers().waitUntilIdle(); }

void hostSetFrameworkInstalled(bool installed)
{
    (void)registered;
    NSSetFrameworkAbsent("GameKit", !installed);
}

void hostFailNext(const std::string& operation, NSErrorPtr error)
{
    std::lock_guard<std::mutex> lock(failures().mutex);
    failures().next[operation] = std::move(error);
}

NSErrorPtr takeFailure(const std::string& operation)
{
    std::lock_guard<std::mutex> lock(failures().mutex);
    const auto found = failures().next.find(operation);
    if (found == failures().next.end())
        return nullptr;
    NSErrorPtr error = std::move(found->second);
    failures().next.erase(found);
    return error;
}
}  // namespace GKService
