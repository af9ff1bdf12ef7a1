/*
 * Turns the command line into `HostOptions` and maps threading modes to and from their boot option
 * names. `ParseHostOptions` walks the arguments once, checking each name before its value, and
 * stops at the first problem with a message for the user. Rules that involve two options, or a
 * missing one, wait until the walk is over, so the order of the options does not matter.
 */
#include "tools/vistrel-host/HostOptions.h"

#include "core/strings/StringUtilities.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

// Written by hand, not built from the tables below: a new option or threading mode has to be added
// here too.
const char* const kHostUsage =
    "usage: vistrel-host --bundle DIR [--out DIR] [--frames N] [--size WxH] [--fps N] [--views N] [--script FILE]\n"
    "                    [--png-every K] [--threading direct|st|mt|jobs] [--timeout S]\n"
    "                    [--extension [--camera FILE.y4m]]\n";

namespace
{
// The options that take a value. A name absent from this list is refused as unknown, and one
// listed without a branch in `ParseHostOptions` would be accepted with its value ignored.
const std::string_view kValuedOptions[] = {"--bundle", "--out",   "--script",    "--camera",    "--frames",
                                           "--size",   "--fps",   "--views",     "--png-every", "--threading", "--timeout"};

// Matches whole names only, so a value may itself begin with dashes as long as it is not one of
// the options.
bool IsOptionName(std::string_view text)
{
    return text == "--extension" || std::find(std::begin(kValuedOptions), std::end(kValuedOptions), text) != std::end(kValuedOptions);
}

// Takes the whole text or nothing: "12a", "+5", " 5" and "" all fail, as does a number too large
// for an int. `out` is written only on success.
bool ParseInt(const std::string& text, int low, int high, int& out)
{
    int value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    out = value;
    return true;
}

// "WxH" of a frame size.
bool ParseSize(const std::string& text, int& width, int& height)
{
    // Splits at the first 'x', so "640x360x2" fails on its second half, "360x2". On failure
    // `width` may already be overwritten, which is harmless as the caller gives up then.
    const size_t x = text.find('x');
    return x != std::string::npos && ParseInt(text.substr(0, x), 2, kMaxFrameDimension, width) &&
           ParseInt(text.substr(x + 1), 2, kMaxFrameDimension, height) && IsFrameSize(width, height);
}

// The order here is also the order in the error message. `Default` has no name: it is what remains
// when --threading is not given.
const struct
{
    const char* name;
    GfxThreading threading;
} kModes[] = {{"direct", GfxThreading::Direct}, {"st", GfxThreading::SingleThreaded}, {"mt", GfxThreading::MultiThreaded},
              {"jobs", GfxThreading::Jobs}};

// "direct, st, mt or jobs".
std::string ThreadingNames()
{
    std::string names;
    // The separator goes before each name: none for the first, " or " for the last, ", " for those
    // between.
    for (size_t i = 0; i < std::size(kModes); ++i)
        names += (i == 0 ? "" : i + 1 == std::size(kModes) ? " or " : ", ") + std::string(kModes[i].name);
    return names;
}

// Case matters here, unlike in `IsThreadingBootKey`: "MT" is refused.
bool ParseThreading(const std::string& text, GfxThreading& out)
{
    for (const auto& mode : kModes)
        if (text == mode.name)
        {
            out = mode.threading;
            return true;
        }
    return false;
}
}  // namespace

// The limit itself is odd, so the largest side that passes is 3998.
bool IsFrameSize(int width, int height)
{
    return width >= 2 && height >= 2 && width <= kMaxFrameDimension && height <= kMaxFrameDimension && width % 2 == 0 &&
           height % 2 == 0;
}

// Writes into `options` as it goes, so defaults stay for what is not given, and after a failure
// the earlier options are already set.
bool ParseHostOptions(int argc, const char* const* argv, HostOptions& options, std::string& error)
{
    // The call plays one camera stream and keeps no PNGs: these would go unused.
    std::string hostOnly;
    // A second value would silently win over the first.
    std::vector<std::string> given;
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
        if (name == "--extension")
        {
            // Takes no value and so is not in `given`; the flag itself shows the repeat.
            if (options.extension)
            {
                error = name + " is given twice";
                return false;
            }
            options.extension = true;
            continue;
        }
        // True unless the text starts with "--", so "-h" is reported as an unexpected argument,
        // not as an unknown option.
        if (name.rfind("--", 0) != 0)
        {
            error = "unexpected argument '" + name + "'";
            return false;
        }
        // Known first: an unknown option given last (--help) has no value to miss.
        if (std::find(std::begin(kValuedOptions), std::end(kValuedOptions), name) == std::end(kValuedOptions))
        {
            error = "unknown option " + name;
            return false;
        }
        // An option in the value's place means the value was left out (--out --extension).
        if (i + 1 >= argc || IsOptionName(argv[i + 1]))
        {
            error = name + " needs a value";
            return false;
        }
        if (std::find(given.begin(), given.end(), name) != given.end())
        {
            error = name + " is given twice";
            return false;
        }
        given.push_back(name);
        // Steps over the value, so the loop's next turn starts at the next option name.
        const std::string value = argv[++i];
        int timeout = 0;
        bool valid = true;
        // The number alone does not say why it fails: the message gives what is taken.
        std::string accepted;
        // Sets `accepted` along with the check, so the range in the message is the one applied:
        // --fps 0 gives "invalid value '0' for --fps: a whole number from 1 to 240".
        const auto number = [&](int low, int high, int& out) {
            accepted = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
            return ParseInt(value, low, high, out);
        };
        // Keeps the first such option for the message; whether it is a conflict is known only
        // after the loop, as --extension may follow it.
        if (hostOnly.empty() && (name == "--script" || name == "--views" || name == "--png-every"))
            hostOnly = name;
        if (name == "--bundle")
            options.bundle = value;
        else if (name == "--out")
            options.out = value;
        else if (name == "--script")
            options.script = value;
        else if (name == "--camera")
            options.camera = value;
        else if (name == "--frames")
            valid = number(1, 100000, options.frames);
        else if (name == "--size")
        {
            // An odd size is the likeliest to try.
            accepted = "a size is WxH, both even numbers from 2 to " + std::to_string(kMaxFrameDimension);
            valid = ParseSize(value, options.width, options.height);
        }
        else if (name == "--fps")
            valid = number(1, 240, options.fps);
        else if (name == "--views")
            valid = number(1, kMaxHostViews, options.views);
        else if (name == "--png-every")
            valid = number(1, 100000, options.pngEvery);
        else if (name == "--threading")
        {
            accepted = ThreadingNames();
            valid = ParseThreading(value, options.threading);
        }
        else if (name == "--timeout")
        {
            valid = number(1, 86400, timeout);
            // `timeoutSeconds` is a double, so the number is parsed into an int first. A bad value
            // leaves 0 here, but the check below then ends the parse.
            options.timeoutSeconds = timeout;
        }
        if (!valid)
        {
            error = "invalid value '" + value + "' for " + name + ": " + accepted;
            return false;
        }
        // An empty argument (--out "") is present and so passes the test for a missing value. The
        // numeric options, --size and --threading have already refused it as invalid.
        if (value.empty() && (name == "--bundle" || name == "--out" || name == "--script" || name == "--camera"))
        {
            error = name + " needs a value";
            return false;
        }
    }
    if (!options.camera.empty() && !options.extension)
    {
        error = "--camera needs --extension";
        return false;
    }
    if (options.extension && !hostOnly.empty())
    {
        error = hostOnly + " is not taken with --extension";
        return false;
    }
    if (options.bundle.empty())
    {
        error = "--bundle is required";
        return false;
    }
    return true;
}

// The names before '=' must stay the same as those in `IsThreadingBootKey`, or a bundle's own key
// would go unrecognized.
std::string ThreadingBootLine(GfxThreading threading)
{
    switch (threading)
    {
    case GfxThreading::Default: return "";
    case GfxThreading::Direct: return "force-gfx-direct=1";
    case GfxThreading::SingleThreaded: return "force-gfx-st=1";
    case GfxThreading::MultiThreaded: return "force-gfx-mt=1";
    case GfxThreading::Jobs: return "force-gfx-jobs=native";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

// Compares the whole key without its value: "Force-GFX-Jobs" matches, "force-gfx-jobs=native" does
// not.
bool IsThreadingBootKey(const std::string& key)
{
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(), ToLowerASCII);
    return lower == "force-gfx-direct" || lower == "force-gfx-st" || lower == "force-gfx-mt" || lower == "force-gfx-jobs";
}
