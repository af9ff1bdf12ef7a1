#include "core/config/CommandLine.h"

#include <cstring>

#include "core/config/BootConfig.h"
#include "core/log/StackTracePolicy.h"
#include "core/strings/StringUtilities.h"

namespace
{
    int g_Argc = 0;
    const char* const* g_Argv = nullptr;

    bool g_BatchMode = false;
    bool g_Headless = false;
    bool g_NoGraphics = false;
    bool g_TestRun = false;
    bool g_Automated = false;

    // "-name" and "--name" match; "---name" and "/name" do not.
    bool MatchesOption(const char* argument, core::string_ref name)
    {
        if (argument[0] != '-')
            return false;
        const char* rest = argument + (argument[1] == '-' ? 2 : 1);
        size_t i = 0;
        for (; i < name.size(); ++i)
        {
            if (rest[i] == '\0' || ToLowerASCII(rest[i]) != ToLowerASCII(name[i]))
                return false;
        }
        return rest[i] == '\0';
    }

    // An empty argument or a dash followed by anything but a digit ends the
    // values; a lone dash and negative numbers are values.
    bool EndsValues(const char* argument)
    {
        if (argument[0] == '\0')
            return true;
        const unsigned char second = static_cast<unsigned char>(argument[1]);
        return argument[0] == '-' && second != 0 && !(second < 0x80 && second >= '0' && second <= '9');
    }

    void ApplyStackTraceOptions()
    {
        if (HasCommandLineFlag("stackTraceLogType"))
        {
            const core::string value = GetFirstValueForArgument("stackTraceLogType");
            const char* const policies[] = { "None", "ScriptOnly", "Full" };
            for (int policy = 0; policy < 3; ++policy)
            {
                if (std::strcmp(value.c_str(), policies[policy]) == 0)
                    OverrideStackTraceLogTypeAll(policy);
            }
        }
        if (HasCommandLineFlag("forceFullStacktrace"))
        {
            const char* const logTypes[] = { "Error", "Assert", "Warning", "Log", "Exception", "Debug" };
            for (const core::string& value : GetValuesForArgument("forceFullStacktrace"))
            {
                for (int type = 0; type < 6; ++type)
                {
                    if (std::strcmp(value.c_str(), logTypes[type]) == 0)
                        OverrideStackTraceLogType(type, StackTraceLogType_Full);
                }
            }
        }
    }
}

void ParseCommandLine(int argc, const char* const* argv)
{
    g_Argc = argv != nullptr && argc > 0 ? argc : 0;
    g_Argv = argv;
    g_BatchMode = HasCommandLineFlag("batchmode");
    g_Headless = HasCommandLineFlag("headless");
    g_NoGraphics = HasCommandLineFlag("nographics");
    g_TestRun = HasCommandLineFlag("runTests") || HasCommandLineFlag("runEditorTests") || HasCommandLineFlag("runNativeTests");
    g_Automated = HasCommandLineFlag("automated");
    ApplyStackTraceOptions();
}

bool HasCommandLineFlag(core::string_ref name)
{
    for (int i = 0; i < g_Argc; ++i)
    {
        if (g_Argv[i] != nullptr && MatchesOption(g_Argv[i], name))
            return true;
    }
    return false;
}

namespace
{
    // The index of the first argument after the option's first occurrence (null
    // arguments skipped), or argc when the option is absent.
    int FirstArgumentAfter(core::string_ref name)
    {
        int i = 0;
        while (i < g_Argc && (g_Argv[i] == nullptr || !MatchesOption(g_Argv[i], name)))
            ++i;
        return i < g_Argc ? i + 1 : g_Argc;
    }

    // Hands each value of the option to `take`, in order, until it returns false.
    template<class Take>
    void TakeValuesOf(core::string_ref name, Take take)
    {
        for (int i = FirstArgumentAfter(name); i < g_Argc; ++i)
        {
            const char* argument = g_Argv[i];
            if (argument == nullptr)
                continue;
            if (EndsValues(argument) || !take(argument))
                break;
        }
    }
}

dynamic_array<core::string> GetValuesForArgument(core::string_ref name)
{
    // No room is set aside for every argument: most options have one value or
    // none, and the values are asked for again by scripts.
    dynamic_array<core::string> values(MemLabelIdentifier::TempAlloc);
    TakeValuesOf(name, [&](const char* value) {
        values.emplace_back(value, MemLabelIdentifier::TempAlloc);
        return true;
    });
    return values;
}

core::string GetFirstValueForArgument(core::string_ref name)
{
    // Only the first value is copied, not all of them.
    core::string first(MemLabelIdentifier::TempAlloc);
    TakeValuesOf(name, [&](const char* value) {
        first = core::string(value, MemLabelIdentifier::TempAlloc);
        return false;
    });
    return first;
}

bool IsBatchMode() { return g_BatchMode; }
bool IsNoGraphics() { return g_NoGraphics; }
bool IsHeadless() { return g_Headless || (g_BatchMode && g_NoGraphics) || BootConfigHasKey("headless"); }
bool IsTestRun() { return g_TestRun; }
bool IsInteractiveRun() { return !(g_BatchMode || g_Automated || g_TestRun); }
void SetBatchMode(bool batchMode) { g_BatchMode = batchMode; }
bool IsGraphicsSetUpSkipped() { return false; }
bool IsLoadingShaderSkipped() { return false; }
