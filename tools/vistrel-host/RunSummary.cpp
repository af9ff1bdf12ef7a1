#include "tools/vistrel-host/RunSummary.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tools/vistrel-host/JsonText.h"
#include "tools/vistrel-host/OutputFile.h"

namespace
{
double MeanInterval(const ViewTiming& view)
{
    return view.frames > 1 ? (view.lastFrameAt - view.firstFrameAt) / double(view.frames - 1) : 0;
}

double FrameRate(const ViewTiming& view)
{
    const double mean = MeanInterval(view);
    return mean > 0 ? 1 / mean : 0;
}
}  // namespace

bool WriteRunSummary(const std::string& path, const RunOutcome& outcome, std::string& error)
{
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> json(buffer);
    json.StartObject();
    json.Key("status");
    const std::string status = ValidUTF8(outcome.status);
    json.String(status.data(), rapidjson::SizeType(status.size()));
    json.Key("exitCode");
    json.Int(outcome.exitCode);
    json.Key("seconds");
    json.Double(outcome.seconds);
    json.Key("views");
    json.StartArray();
    for (const ViewTiming& view : outcome.views)
    {
        json.StartObject();
        json.Key("frames");
        json.Int64(view.frames);
        json.Key("firstFrameLatencyMs");
        json.Double(view.frames > 0 ? (view.firstFrameAt - view.enabledAt) * 1000 : 0);
        json.Key("meanIntervalMs");
        json.Double(MeanInterval(view) * 1000);
        json.Key("worstIntervalMs");
        json.Double(view.worstInterval * 1000);
        json.Key("framesPerSecond");
        json.Double(FrameRate(view));
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    // Replaces the name as the run's other files do: a link or a pipe planted
    // there while the run went on, or a hard link an earlier summary keeps, is not written through.
    std::FILE* file = CreateOwnOutputFile(path);
    bool written = file != nullptr;
    int reason = errno;
    if (file != nullptr)
    {
        // The text fits the stream's buffer: a full disk shows only when it is flushed.
        written = std::fwrite(buffer.GetString(), 1, buffer.GetSize(), file) == buffer.GetSize() && std::fputc('\n', file) != EOF &&
                  std::fflush(file) == 0;
        reason = errno;
        const bool closed = std::fclose(file) == 0;
        if (written && !closed)
            reason = errno;
        written = closed && written;
    }
    if (!written)
    {
        // Cut short, it could still read as the start of an "ok"; a device given as the path stays.
        std::error_code ignored;
        if (file != nullptr && std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ignored)))
            std::filesystem::remove(path, ignored);
        error = CannotBeWritten(path, reason);
        return false;
    }
    return true;
}

std::string RunSummaryLine(const RunOutcome& outcome, const std::string& out)
{
    long fewest = outcome.views.empty() ? 0 : outcome.views.front().frames;
    double slowest = outcome.views.empty() ? 0 : FrameRate(outcome.views.front());
    for (const ViewTiming& view : outcome.views)
    {
        fewest = std::min(fewest, view.frames);
        slowest = std::min(slowest, FrameRate(view));
    }
    // The status and folder go whole: a path may be longer than any buffer.
    char counts[160];
    const size_t views = outcome.views.size();
    const char* frames = fewest == 1 ? "frame" : "frames";
    char where[48];
    if (views == 1)
        std::snprintf(where, sizeof(where), "1 view");
    else
        std::snprintf(where, sizeof(where), "each of %zu views", views);
    // A view of fewer than two frames has no interval: its 0 is no rate measured.
    if (fewest < 2)
        std::snprintf(counts, sizeof(counts), "%ld %s in %s, too few for a frame rate, in %.1f s", fewest, frames, where, outcome.seconds);
    else
        std::snprintf(counts, sizeof(counts), "%ld %s in %s at %.1f fps in %.1f s", fewest, frames, where, slowest, outcome.seconds);
    return "vistrel-host: " + outcome.status + ": " + counts + "; files in " + out;
}
