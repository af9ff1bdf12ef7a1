#include "tools/vistrel-host/RunControl.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include "tools/vistrel-host/CallRecorder.h"
#include "tools/vistrel-host/EventLog.h"
#include "tools/vistrel-host/FrameWriter.h"
#include "tools/vistrel-host/HostOptions.h"
#include "tools/vistrel-host/OutputFile.h"
#include "tools/vistrel-host/RunFolder.h"
#include "tools/vistrel-host/RunSummary.h"

RunControl::RunControl(EventLog& log, double timeoutSeconds, int views)
    : log_(log), deadline_(RunLoopCore::Clock::now() + std::chrono::duration_cast<RunLoopCore::Clock::duration>(
                                                           std::chrono::duration<double>(timeoutSeconds))),
      views_(views)
{
}

RunControl::~RunControl()
{
    // Closing the descriptor releases the lock.
    if (outputLock_ >= 0)
        close(outputLock_);
}

bool RunControl::lockOutput(const std::string& out, std::string& error)
{
    if (outputLock_ >= 0)
        return true;
    // The folder itself, whatever name or link reaches it. O_CLOEXEC: a process
    // the run starts must not keep the folder locked after it ends.
    const int descriptor = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int result = descriptor < 0 ? -1 : 0;
    // Not waited for: the other run may go on for its whole timeout.
    while (descriptor >= 0 && (result = flock(descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR)
    {
    }
    if (result != 0)
    {
        const int failure = errno;
        if (descriptor >= 0)
            close(descriptor);
        error = failure == EWOULDBLOCK ? out + ": another vistrel-host run is writing this folder; nothing of it was changed"
                                       : "cannot lock " + out + " against other runs into it: " + std::strerror(failure);
        return false;
    }
    outputLock_ = descriptor;
    return true;
}

namespace
{
// The signal may come on any of the engine's threads.
std::atomic<int> gInterruptedBy{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
// Readable once the run is interrupted, for a wait on a file that polls it.
std::atomic<int> gInterruptEvent{-1};

// The first signal names the interrupt; any later one, of either kind, ends
// the process as if nothing caught it.
void OnInterrupt(int signal)
{
    int none = 0;
    if (gInterruptedBy.compare_exchange_strong(none, signal))
    {
        // The interrupted code may be about to read errno of its own call.
        const int savedErrno = errno;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(gInterruptEvent, &one, sizeof(one));
        errno = savedErrno;
        return;
    }
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}
}  // namespace

void RunControl::catchInterrupts()
{
    if (gInterruptEvent < 0)
        gInterruptEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    struct sigaction action{};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // The signal may land on a thread writing a clip or the log to a slow pipe:
    // that write goes on, so the reader gets the whole frame. The run's waits
    // watch the interrupt event, not an interrupted call.
    action.sa_flags = SA_RESTART;
    // One the run was started with ignored (`cmd &` in a script) is not its to end.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        if (struct sigaction inherited{}; sigaction(signal, nullptr, &inherited) != 0 || inherited.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
}

bool RunControl::interrupted()
{
    return gInterruptedBy != 0;
}

int RunControl::interruptEvent()
{
    return gInterruptEvent;
}

OutputWait RunControl::outputWait() const
{
    return {.deadline = deadline_, .interruptEvent = gInterruptEvent};
}

bool RunControl::waitsEnded() const
{
    return gInterruptedBy != 0 || RunLoopCore::Clock::now() >= deadline_;
}

bool RunControl::pumpUntil(const std::function<bool()>& done, RunLoopCore::Clock::duration atLeast) const
{
    const auto left = std::max({deadline_ - RunLoopCore::Clock::now(), atLeast, RunLoopCore::Clock::duration::zero()});
    // The unload has time of its own: an interrupted run still unloads the engine.
    if (atLeast > RunLoopCore::Clock::duration::zero())
        return RunLoopCore::main().runUntil(done, left);
    return RunLoopCore::main().runUntil([&] { return gInterruptedBy != 0 || done(); }, left) && gInterruptedBy == 0;
}

bool RunControl::refuse(long frame, const std::string& what)
{
    fail(what);
    log_.host(frame, what);
    return false;
}

bool RunControl::timeOut(long frame, const std::string& what)
{
    if (const int signal = gInterruptedBy; signal != 0)
    {
        interruptedBy_ = signal;
        return refuse(frame, signal == SIGINT ? "interrupted by SIGINT" : signal == SIGTERM ? "interrupted by SIGTERM" : "interrupted by SIGHUP");
    }
    timedOut_ = true;
    return refuse(frame, what);
}

void RunControl::fail(const std::string& what)
{
    if (failure_.empty())
        failure_ = what;
}

void RunControl::fill(RunOutcome& outcome) const
{
    outcome.status = failure_.empty() ? "ok" : failure_;
    outcome.exitCode = failure_.empty() ? 0 : interruptedBy_ != 0 ? 128 + interruptedBy_ : timedOut_ ? kExitTimeout : kExitRefused;
}

int RunControl::finishLate(const std::string& out, const std::string& what, std::string& summary)
{
    timeOut(0, what);
    RunOutcome outcome;
    fill(outcome);
    outcome.views.assign(size_t(views_), ViewTiming{});
    return RefuseRun(what, FinishRun(out, log_, outcome, summary));
}

namespace
{
std::string SummaryPath(const std::string& out)
{
    return out + "/summary.json";
}

// The same file, not the same name: a clip given back from the output folder
// may be named through a link or a relative path, and a pipe the user made.
bool IsInput(const std::filesystem::path& file, const std::string& input)
{
    return !input.empty() && IsSameFile(file.string(), input);
}

std::string EventLogPath(const std::string& out)
{
    return out + "/events.jsonl";
}

// What stands where create_directories wanted a folder: its "File exists"
// says nothing of a link that leads nowhere.
std::string InTheWay(const std::filesystem::path& folder)
{
    for (std::filesystem::path name = folder; name != name.parent_path(); name = name.parent_path())
    {
        std::error_code ignored;
        const auto entry = std::filesystem::symlink_status(name, ignored);
        if (!std::filesystem::exists(entry))
            continue;
        if (std::filesystem::is_symlink(entry) && !std::filesystem::exists(std::filesystem::status(name, ignored)))
            return name.string() + " is a link to " + std::filesystem::read_symlink(name, ignored).string() + ", which does not exist";
        if (!std::filesystem::is_directory(std::filesystem::status(name, ignored)))
            return name.string() + " is no folder";
        break;
    }
    return "";
}

bool IsPipe(const std::string& path)
{
    struct stat entry{};
    return lstat(path.c_str(), &entry) == 0 && S_ISFIFO(entry.st_mode);
}
}  // namespace

bool OutputApartFromBundle(const std::string& out, const std::string& bundle)
{
    std::string error;
    if (!OutputOutsideBundle(out, bundle, error) || !BundleApartFromViewFolders(out, bundle, error))
    {
        RefuseRun(error);
        return false;
    }
    return true;
}

bool OpenRunOutput(const std::string& requested, EventLog& log, std::string& out, const std::string& input, RunControl* control)
{
    std::error_code failure;
    out = RunOutputFolder(requested, failure);
    if (!failure)
        std::filesystem::create_directories(out, failure);
    // Before anything in it changes: another run's summary and frames stay its own.
    if (std::string locked; !failure && control != nullptr && !control->lockOutput(out, locked))
    {
        std::fprintf(stderr, "vistrel-host: %s\n", locked.c_str());
        return false;
    }
    // Both are replaced before the run reads its input.
    for (const std::string& replaced : {SummaryPath(out), EventLogPath(out)})
        if (!failure && IsInput(replaced, input))
        {
            std::fprintf(stderr, "vistrel-host: %s: the run's own %s cannot be its input\n", input.c_str(),
                         std::filesystem::path(replaced).filename().c_str());
            return false;
        }
    // An earlier run's summary and pictures would stand for a run that is
    // refused or ends before it writes its own.
    if (!failure)
        std::filesystem::remove(SummaryPath(out), failure);
    // From here on the run has a summary to write, and later a scratch bundle and clips to end well.
    if (!failure && control != nullptr)
        RunControl::catchInterrupts();
    const bool opened = !failure && log.open(EventLogPath(out), control != nullptr ? control->outputWait() : OutputWait{});
    const int logFailure = errno;
    // ENXIO: no reader has the pipe open. Any other failure (a folder of that
    // name, a missing permission) is the output's though the deadline has passed.
    const bool unread = !opened && logFailure == ENXIO && IsPipe(EventLogPath(out));
    // A pipe's reader that did not come in time times the run out: it is summed up as such, still cleared.
    const bool late = !failure && unread && control != nullptr && control->waitsEnded();
    // The folder is there: the log itself is what cannot be written.
    if (!opened && !late && !failure)
    {
        std::fprintf(stderr, "vistrel-host: %s\n", CannotBeWritten(EventLogPath(out), logFailure).c_str());
        return false;
    }
    if (!opened && !late)
    {
        // Why the folder could not be made or cleared: a file of its name, a missing permission.
        const std::string inTheWay = failure == std::errc::file_exists ? InTheWay(out) : "";
        const std::string reason = !inTheWay.empty() ? ": " + inTheWay : failure ? ": " + failure.message() : "";
        std::fprintf(stderr, "vistrel-host: %s: cannot be written%s\n", requested.c_str(), reason.c_str());
        return false;
    }
    if (std::string earlier; !RemoveEarlierRunFiles(out, 0, earlier, input))
    {
        std::fprintf(stderr, "vistrel-host: %s\n", earlier.c_str());
        return false;
    }
    if (late)
        control->markOutputUnread();
    return opened;
}

std::string EventLogUnread(const std::string& out)
{
    return NoReaderCame(EventLogPath(out), RunControl::interrupted());
}

namespace
{
bool IsFramePngName(const std::string& name)
{
    constexpr std::string_view prefix = "frame-", suffix = ".png";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    return std::all_of(name.begin() + prefix.size(), name.end() - suffix.size(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ".<picture>.<pid>-<n>.part", the name a picture is written under before it
// replaces its own: a run killed meanwhile leaves it.
bool IsUnfinishedPicture(const std::string& name, const std::function<bool(const std::string&)>& isPicture)
{
    constexpr std::string_view suffix = ".part";
    if (name.size() <= 1 + suffix.size() || name[0] != '.' || !name.ends_with(suffix))
        return false;
    const std::string_view stem = std::string_view(name).substr(1, name.size() - 1 - suffix.size());
    const size_t dot = stem.rfind('.');
    const size_t dash = stem.find('-', dot == std::string_view::npos ? 0 : dot);
    if (dot == std::string_view::npos || dash == std::string_view::npos || !IsDigits(stem.substr(dot + 1, dash - dot - 1)) ||
        !IsDigits(stem.substr(dash + 1)))
        return false;
    return isPicture(std::string(stem.substr(0, dot)));
}

bool RemoveUnlessInput(const std::filesystem::path& file, const std::string& input, std::error_code& failure)
{
    if (IsInput(file, input))
        return true;
    // A folder of a picture's name is the user's, empty or not: no run left it,
    // and the picture cannot replace it.
    std::error_code missing;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(file, missing)))
    {
        failure = std::make_error_code(std::errc::is_a_directory);
        return false;
    }
    return std::filesystem::remove(file, failure) || !failure;
}

// A folder of that name is the user's: no picture was written under it.
bool RemoveUnfinishedPicture(const std::filesystem::path& file, const std::string& input, std::error_code& failure)
{
    std::error_code missing;
    return std::filesystem::is_directory(std::filesystem::symlink_status(file, missing)) || RemoveUnlessInput(file, input, failure);
}

// A pipe or a device of a clip's name is where the user reads the clip (a
// player on the pipe): the run writes it as it stands and never makes one.
bool RemoveClipUnlessInput(const std::string& file, const std::string& input, std::error_code& failure)
{
    // A folder of that name is the user's too, left for the clip's open to refuse.
    std::error_code missing;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(file, missing)))
        return true;
    return IsUserOutput(file) || RemoveUnlessInput(file, input, failure);
}
}  // namespace

// The PNGs of a longer run, of a smaller --png-every or of more views, and the
// pictures of a run of the other kind, would pass for this run's.
bool RemoveEarlierRunFiles(const std::string& out, int views, std::string& error, const std::string& input)
{
    std::error_code notThere;  // a new folder, or one the run reports it cannot make
    if (!std::filesystem::is_directory(out, notThere))
        return true;
    // The sheet's writer would block on a pipe no reader opens, past the deadline.
    const std::string sheet = FrameWriter::sheetPath(out);
    for (const std::string& file : {CallRecorder::cameraClipPath(out), CallRecorder::callClipPath(out), sheet})
    {
        std::error_code failure;
        if (file == sheet ? !RemoveUnlessInput(file, input, failure) : !RemoveClipUnlessInput(file, input, failure))
        {
            error = file + ": " + failure.message();
            return false;
        }
    }
    const auto isSheet = [&](const std::string& name) { return name == std::filesystem::path(sheet).filename(); };
    std::error_code unlisted;
    for (const auto& entry : std::filesystem::directory_iterator(out, unlisted))
        if (std::error_code failure;
            IsUnfinishedPicture(entry.path().filename().string(), isSheet) && !RemoveUnfinishedPicture(entry.path(), input, failure))
        {
            error = entry.path().string() + ": " + failure.message();
            return false;
        }
    for (int view = 0; view < kMaxHostViews; ++view)
    {
        const std::filesystem::path folder = out + "/view" + std::to_string(view);
        std::error_code failure;
        std::error_code missing;  // no folder, nothing to remove
        // Only the folder itself: a file or a link of its name is no run's, nor
        // are the frames in the folder a link leads to.
        const bool isFolder = std::filesystem::is_directory(std::filesystem::symlink_status(folder, missing));
        if (isFolder)
            for (const auto& entry : std::filesystem::directory_iterator(folder, missing))
            {
                const std::string name = entry.path().filename().string();
                if (IsFramePngName(name) ? !RemoveUnlessInput(entry.path(), input, failure)
                                         : IsUnfinishedPicture(name, IsFramePngName) && !RemoveUnfinishedPicture(entry.path(), input, failure))
                    break;
            }
        if (!failure && view >= views)
        {
            RemoveClipUnlessInput(FrameWriter::clipPath(out, view), input, failure);
            std::error_code notEmpty;
            if (isFolder)
                std::filesystem::remove(folder, notEmpty);
        }
        if (failure)
        {
            error = folder.string() + ": " + failure.message();
            return false;
        }
    }
    return true;
}

bool BundleApartFromViewFolders(const std::string& out, const std::string& bundle, std::string& error)
{
    // The view folders the run writes: a ".." in `out` leaves a link's name, not its folder.
    std::error_code failure;
    const std::string written = RunOutputFolder(out, failure);
    if (failure)
        return true;  // reported by OpenRunOutput
    for (int view = 0; view < kMaxHostViews; ++view)
    {
        const std::filesystem::path folder = written + "/view" + std::to_string(view);
        // A link of that name is left alone by the run, wherever it leads.
        std::error_code notThere;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(folder, notThere)) ||
            !std::filesystem::equivalent(folder, bundle, notThere))
            continue;
        error = "--bundle " + bundle + " is a view folder of --out " + out + ", whose frames the run replaces: the bundle is never changed";
        return false;
    }
    return true;
}

int RefuseRun(const std::string& what, int code)
{
    std::fprintf(stderr, "vistrel-host: %s\n", what.c_str());
    return code;
}

int FinishRun(const std::string& out, const EventLog& log, RunOutcome& outcome, std::string& summary)
{
    outcome.seconds = log.secondsSinceOpen();
    if (log.failed() && outcome.exitCode == 0)
    {
        outcome.status = CannotBeWritten(EventLogPath(out), log.failure());
        outcome.exitCode = kExitRefused;
    }
    std::string error;
    if (!WriteRunSummary(SummaryPath(out), outcome, error) && outcome.exitCode == 0)
    {
        outcome.status = error;
        outcome.exitCode = kExitRefused;
    }
    summary = RunSummaryLine(outcome, out);
    return outcome.exitCode;
}
