#include "scripting/runtime/RuntimeInitializeOnLoad.h"

#include <cstring>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>
#include <unordered_set>

#include <rapidjson/document.h>

#include "core/log/Console.h"
#include "core/utilities/FileStorage.h"
#include "core/utilities/ModuleRegistry.h"
#include "scripting/calls/ScriptingMethodCall.h"
#include "scripting/runtime/JsonObjectParse.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"

namespace
{
bool gInitializerRan = false;
const ModuleDescriptor kScriptingModule = {nullptr, 0};

// A function-local string: the module runs before static strings of other files may exist.
// Never destroyed: exit handlers and threads still running may use it until the process ends, which gives its memory back.
core::string& StartupListsFolder()
{
    static core::string& folder = *new core::string(MemLabelId::String);
    return folder;
}

// False for a string holding a NUL byte: the lookups would read it cut short.
bool ReadString(const rapidjson::Value& object, const char* key, RuntimeInitializeOnLoadName& out)
{
    auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsString())
        return true;
    const char* text = member->value.GetString();
    const size_t length = member->value.GetStringLength();
    if (std::memchr(text, '\0', length) != nullptr)
        return false;
    out.Assign(text, length);
    return true;
}

// A member given as null or as anything but an array reads as an empty array.
const rapidjson::Value* ArrayMember(const rapidjson::Value& object, const char* key, bool& present)
{
    auto member = object.FindMember(key);
    present = member != object.MemberEnd();
    return present && member->value.IsArray() ? &member->value : nullptr;
}

// Long enough to tell a name apart, short enough to keep a hostile one off the console.
constexpr int kShownNameLength = 200;

int ShownLength(std::string_view name)
{
    return name.size() < static_cast<size_t>(kShownNameLength) ? static_cast<int>(name.size()) : kShownNameLength;
}

// Assemblies are opened from the data folder: a name may reach into a folder below it, never above
// it or elsewhere on the device, nor hide the rest of itself behind a NUL byte.
bool StaysInDataFolder(std::string_view name)
{
    if (name.empty())
        return true;
    if (name.front() == '/' || name.find('\0') != std::string_view::npos)
        return false;
    for (size_t start = 0; start <= name.size();)
    {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// Real lists hold a few thousand entries at most; a far larger file, or one
// that never ends, is refused after reading no more than this, as boot.config is.
constexpr size_t kMaxDataFileSize = 16u << 20;

enum class DataFileRead
{
    kRead,
    kUnreadable,
    kTooLarge,
};

// Reads the file to its end, bytes added while reading included, but never past the bound.
DataFileRead ReadDataFile(const core::string& dataFolder, const char* name, core::string& text)
{
    core::string path(dataFolder, MemLabelId::TempAlloc);
    if (!path.empty() && path.c_str()[path.size() - 1] != '/')
        path.PushBack('/');
    path.Append(name, std::strlen(name));
    FileStorage& storage = FileStorageFor(path);
    const core::string absolute = storage.ToAbsolutePath(path);
    if (storage.IsDirectory(absolute.c_str()))
        return DataFileRead::kUnreadable;
    void* file = storage.Open(absolute.c_str(), kFileOpenRead);
    if (file == nullptr)
        return DataFileRead::kUnreadable;
    DataFileRead result = DataFileRead::kRead;
    const uint64_t expected = storage.Length(file);
    if (expected > kMaxDataFileSize)
        result = DataFileRead::kTooLarge;
    else
    {
        text.resize(static_cast<size_t>(expected));
        size_t total = 0;
        while (result == DataFileRead::kRead && total < text.size())
        {
            const int64_t got = storage.ReadAt(file, total, text.MutableDataAt(total), text.size() - total);
            if (got <= 0)
                result = DataFileRead::kUnreadable;
            else
                total += static_cast<size_t>(got);
        }
        // Past the size told at opening: bytes added since, or a file that tells no size.
        char more[4096];
        while (result == DataFileRead::kRead)
        {
            const int64_t got = storage.ReadAt(file, total, more, sizeof(more));
            if (got == 0)
                break;
            if (got < 0)
                result = DataFileRead::kUnreadable;
            else if (total + static_cast<size_t>(got) > kMaxDataFileSize)
                result = DataFileRead::kTooLarge;
            else
            {
                text.append(more, static_cast<size_t>(got));
                total += static_cast<size_t>(got);
            }
        }
    }
    storage.Close(file);
    if (result != DataFileRead::kRead)
        text.clear();
    return result;
}

using CallKey = std::tuple<std::string_view, std::string_view, std::string_view, std::string_view, int32_t, bool>;

CallKey KeyOf(const RuntimeInitializeOnLoadCall& call)
{
    return {call.assemblyName.c_str(), call.nameSpace.c_str(), call.className.c_str(), call.methodName.c_str(), call.loadTypes,
            call.isZerozaClass};
}

// How often the last read of the list named each call (names are pooled for the process).
// The table lives for the process and the list is read again when the engine starts
// again: that read replaces these calls, so a call it no longer names stops running.
std::map<CallKey, size_t>& CallsReadLast()
{
    static std::map<CallKey, size_t>& calls = *new std::map<CallKey, size_t>();
    return calls;
}

bool TakeOutCallReadLast(const RuntimeInitializeOnLoadCall& call)
{
    auto found = CallsReadLast().find(KeyOf(call));
    if (found == CallsReadLast().end() || found->second == 0)
        return false;
    --found->second;
    return true;
}

void ReplaceCallsReadLast(dynamic_array<RuntimeInitializeOnLoadCall>&& calls)
{
    RuntimeInitializeOnLoadManager::UnregisterMethods(&TakeOutCallReadLast);
    std::map<CallKey, size_t>& last = CallsReadLast();
    last.clear();
    for (const RuntimeInitializeOnLoadCall& call : calls)
        ++last[KeyOf(call)];
    RuntimeInitializeOnLoadManager::RegisterMethods(std::move(calls));
}

// Whether the file was read and parsed; else logs why not.
template <typename Parse>
bool ReadAndParse(const core::string& dataFolder, const char* name, core::string& text, Parse parse)
{
    const DataFileRead read = ReadDataFile(dataFolder, name, text);
    if (read == DataFileRead::kRead && parse(text))
        return true;
    if (read == DataFileRead::kTooLarge)
        PrintToConsole("RuntimeInitializeOnLoadManagerInitializer: Failed reading '%s': the file is larger than %zu MiB", name,
                       kMaxDataFileSize >> 20);
    else
        PrintToConsole("RuntimeInitializeOnLoadManagerInitializer: Failed reading '%s'", name);
    return false;
}
}

bool ParseRuntimeInitializeOnLoads(const char* json, size_t length, dynamic_array<RuntimeInitializeOnLoadCall>& calls)
{
    rapidjson::Document document;
    if (!ParseJsonObject(document, json, length))
        return false;
    bool present = false;
    const rapidjson::Value* root = ArrayMember(document, "root", present);
    if (!present)
        return true;
    calls.clear();
    if (root == nullptr)
        return true;
    calls.reserve(root->Size());
    for (const rapidjson::Value& element : root->GetArray())
    {
        if (!element.IsObject())
            continue;
        RuntimeInitializeOnLoadCall& call = calls.emplace_back();
        bool whole = true;
        for (auto [key, name] : {std::pair{"assemblyName", &call.assemblyName}, std::pair{"nameSpace", &call.nameSpace},
                                 std::pair{"className", &call.className}, std::pair{"methodName", &call.methodName}})
            whole = ReadString(element, key, *name) && whole;
        if (!whole)
        {
            PrintToConsole("RuntimeInitializeOnLoads.json: method '%.*s' of class '%.*s' has a name holding a NUL byte and is not run",
                           ShownLength(call.methodName.c_str()), call.methodName.c_str(), ShownLength(call.className.c_str()),
                           call.className.c_str());
            calls.pop_back();
            continue;
        }
        auto loadType = element.FindMember("loadTypes");
        if (loadType != element.MemberEnd() && loadType->value.IsNumber())
        {
            // A number naming no point of start-up has none to run at.
            if (!loadType->value.IsInt() || !IsRuntimeInitializeLoadType(loadType->value.GetInt()))
            {
                PrintToConsole("RuntimeInitializeOnLoads.json: method '%.*s' of class '%.*s' has no known load type and is not run",
                               ShownLength(call.methodName.c_str()), call.methodName.c_str(), ShownLength(call.className.c_str()),
                               call.className.c_str());
                calls.pop_back();
                continue;
            }
            call.loadTypes = loadType->value.GetInt();
        }
        auto engineClass = element.FindMember("isZerozaClass");
        if (engineClass != element.MemberEnd() && engineClass->value.IsBool())
            call.isZerozaClass = engineClass->value.GetBool();
    }
    return true;
}

bool ParseScriptingAssemblies(const char* json, size_t length, dynamic_array<core::string>& names, dynamic_array<int32_t>& types)
{
    rapidjson::Document document;
    if (!ParseJsonObject(document, json, length))
        return false;
    bool present = false;
    if (const rapidjson::Value* array = ArrayMember(document, "names", present); present)
    {
        names.clear();
        std::unordered_set<std::string_view> listed;
        for (size_t i = 0; array != nullptr && i < array->Size(); ++i)
        {
            const rapidjson::Value& value = (*array)[static_cast<rapidjson::SizeType>(i)];
            std::string_view name = value.IsString() ? std::string_view(value.GetString(), value.GetStringLength()) : std::string_view("");
            if (!StaysInDataFolder(name))
            {
                PrintToConsole("ScriptingAssemblies.json: assembly '%.*s' names no file inside the data folder and is not loaded",
                               ShownLength(name), name.data());
                name = "";
            }
            // A name listed again keeps its place empty: the assembly opens once, under its first index.
            else if (!name.empty() && !listed.insert(name).second)
                name = "";
            names.emplace_back(name.data(), name.size(), MemLabelId::ScriptManager);
        }
    }
    if (const rapidjson::Value* array = ArrayMember(document, "types", present); present)
    {
        types.clear();
        for (size_t i = 0; array != nullptr && i < array->Size(); ++i)
        {
            const rapidjson::Value& type = (*array)[static_cast<rapidjson::SizeType>(i)];
            types.push_back(type.IsInt() ? type.GetInt() : 0);
        }
    }
    return true;
}

void InvokeRuntimeInitializeOnLoadCall(const RuntimeInitializeOnLoadCall& call)
{
    ScriptingClassPtr klass = ScriptingFindClassInAssembly(call.assemblyName.c_str(), call.nameSpace.c_str(), call.className.c_str());
    // The file may name any method, but the call has no arguments and no instance to run with.
    ScriptingMethodPtr method = klass != nullptr ? ScriptingFindMethodWithOptions(klass, call.methodName.c_str(), -1,
                                                                                  kFindStaticMethods | kFindParameterlessMethods, nullptr)
                                                 : nullptr;
    if (method == nullptr)
        return;
    ScriptingMethodCall methodCall;
    methodCall.InitStatic(method);
    methodCall.Invoke();
}

void RuntimeInitializeOnLoadManagerInitializer(const core::string& dataFolder)
{
    if (gInitializerRan)
        return;
    gInitializerRan = true;

    core::string text(MemLabelId::TempAlloc);
    // The table's own label: a first registration takes the list over rather than copying it.
    dynamic_array<RuntimeInitializeOnLoadCall> calls(MemLabelId::RuntimeInitializeOnLoadManager);
    if (ReadAndParse(dataFolder, "RuntimeInitializeOnLoads.json", text,
                     [&](const core::string& json) { return ParseRuntimeInitializeOnLoads(json.c_str(), json.size(), calls); }))
        ReplaceCallsReadLast(std::move(calls));

    dynamic_array<core::string> names(MemLabelId::TempAlloc);
    dynamic_array<int32_t> types(MemLabelId::TempAlloc);
    if (ReadAndParse(dataFolder, "ScriptingAssemblies.json", text,
                     [&](const core::string& json) { return ParseScriptingAssemblies(json.c_str(), json.size(), names, types); }))
        SetScriptingAssemblyList(names, types);
}

void ResetRuntimeInitializeOnLoadManagerInitializer()
{
    gInitializerRan = false;
}

void SetStartupListsFolder(const core::string& dataFolder)
{
    StartupListsFolder() = dataFolder;
}

// Engine initialisation reads both files from the player data folder; clean-up
// lets a later initialisation read them again.
// The registry lists this module twice, and the once-flag keeps that harmless.
void RegisterScriptingModule(ModuleRegistry& registry)
{
    registry.RegisterModule(
        kScriptingModule, [] { RuntimeInitializeOnLoadManagerInitializer(StartupListsFolder()); },
        ResetRuntimeInitializeOnLoadManagerInitializer);
}
