#pragma once
// What the host application's run and the call kit's run share: the output
// folder they write, the deadline the main run loop is pumped against, the
// first failure as the run's status and the exit code it makes.

#include <functional>
#include <string>

#include "sdk/apple/dispatch/RunLoopCore.h"
#include "tools/vistrel-host/OutputFile.h"

class EventLog;
struct RunOutcome;

constexpr int kExitRefused = 1;
constexpr int kExitTimeout = 2;

class RunControl
{
public:
    // `views`: the views the run plays, each summed up even when it ends before they are made.
    RunControl(EventLog& log, double timeoutSeconds, int views);
    ~RunControl();
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // Takes the lock on the output folder `out` for as long as the control
    // lives, so that a second run into it is refused rather than clearing this
    // one's files and writing its summary over; false, with `error` saying
    // why, when another run holds it or it cannot be taken.
    bool lockOutput(const std::string& out, std::string& error);
    // OpenRunOutput failed only because no reader opened a pipe at the event
    // log before the waits ended: the run ends late, with its summary. Any
    // other failure to open the output is the output's, late or not.
    bool outputUnread() const { return outputUnread_; }
    void markOutputUnread() { outputUnread_ = true; }

    // Pumps the main run loop until `done` holds; false at the deadline or an
    // interrupt, but never before `atLeast` from now has passed.
    bool pumpUntil(const std::function<bool()>& done, RunLoopCore::Clock::duration atLeast = {}) const;
    // Logs `what` as a host step at `frame` and keeps it unless an earlier
    // failure is the status. Answers false.
    bool refuse(long frame, const std::string& what);
    // As refuse, for a wait that met the deadline: the exit code is the timeout's,
    // or the interrupt's when one ended the wait.
    bool timeOut(long frame, const std::string& what);
    // Keeps `what` unless an earlier failure is the status; not logged.
    void fail(const std::string& what);
    // "ok" or the first failure, and the exit code that goes with it.
    void fill(RunOutcome& outcome) const;
    // Ends a run whose input did not come in time, or whose wait for it was
    // interrupted, before anything played: logged and summed up as every
    // timed-out or interrupted run, and said on standard error. Answers the exit code.
    int finishLate(const std::string& out, const std::string& what, std::string& summary);
    RunLoopCore::Clock::time_point deadline() const { return deadline_; }
    // What a wait for an output pipe's reader may take: until the deadline or an interrupt.
    OutputWait outputWait() const;
    // The deadline has passed or an interrupt came: a wait that failed then was cut short.
    bool waitsEnded() const;

    // From here on a SIGINT, SIGTERM or SIGHUP ends the run's waits as its deadline
    // would (not the `atLeast` of the engine's unload), and the run fails with
    // 128 plus the signal's number; a second one ends the process at once.
    static void catchInterrupts();
    // A caught signal has interrupted the run.
    static bool interrupted();
    // A file readable once a caught signal interrupted the run, for a wait
    // that polls files; -1 before catchInterrupts.
    static int interruptEvent();

private:
    EventLog& log_;
    const RunLoopCore::Clock::time_point deadline_;
    const int views_;
    std::string failure_;
    bool timedOut_ = false;
    int interruptedBy_ = 0;
    int outputLock_ = -1;
    bool outputUnread_ = false;
};

// False, said on standard error, when the run's files in `out` would change
// the bundle: `out` is the bundle or lies in it (OutputOutsideBundle), or the
// bundle is one of its view folders (BundleApartFromViewFolders).
bool OutputApartFromBundle(const std::string& out, const std::string& bundle);

// Makes the output folder absolute (the player changes the working folder as
// it starts), creates it, locks it for the run's `control` (lockOutput), removes an earlier run's "summary.json", opens its
// "events.jsonl" in `log`, then removes the earlier pictures and clips (as
// RemoveEarlierRunFiles with no view, sparing `input`, a file the run is still
// to read, which must not be its summary or event log); says on standard error
// when any of it fails. With the run's `control`, interrupts are caught once the
// summary can be written, and a pipe at "events.jsonl" is waited for only as
// the control's waits are: false, not said, when that wait ended (outputUnread).
bool OpenRunOutput(const std::string& requested, EventLog& log, std::string& out, const std::string& input = "",
                   RunControl* control = nullptr);

// What the run says when no reader opened a pipe at its "events.jsonl" in time,
// or before an interrupt ended the wait.
std::string EventLogUnread(const std::string& out);

// A reused output folder keeps only what this run writes: the frame PNGs, the
// clips and the contact sheet an earlier run of either kind left there go, and
// the folders of the views from `views` on (0 for the call kit's run) when that
// empties them. Files of other names stay, and so does the file `input` names
// ("" for none) under whatever name or link it has there.
bool RemoveEarlierRunFiles(const std::string& out, int views, std::string& error, const std::string& input = "");

// False, with `error` saying so, when the bundle is one of the folders the
// views' frames go to in the folder the run writes for `out` (RunOutputFolder;
// not through a link of that name): clearing
// and writing them would change the bundle.
bool BundleApartFromViewFolders(const std::string& out, const std::string& bundle, std::string& error);

// Says `what` on standard error; answers `code`.
int RefuseRun(const std::string& what, int code = kExitRefused);

// Writes "summary.json" and the one-line summary; answers the run's exit code.
// A run that went well fails when "events.jsonl" or "summary.json" could not
// be written in full.
int FinishRun(const std::string& out, const EventLog& log, RunOutcome& outcome, std::string& summary);
