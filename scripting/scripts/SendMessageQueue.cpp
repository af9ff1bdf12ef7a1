#include "scripting/scripts/SendMessageQueue.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "core/log/Console.h"
#include "core/utilities/FirstThrow.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
constexpr int32_t kMaxArgumentDepth = 10;

SendMessageTargets gTargets;
int32_t gArgumentDepth = 0;

ScriptingObjectPtr BuildArray(const std::vector<SendMessageValue>& elements)
{
    const ScriptingClassPtr objectClass = GetMonoManagerCommonClasses().systemObject;
    ScriptingArrayPtr array = ScriptingArrayNew(objectClass, sizeof(ScriptingObjectPtr), elements.size());
    // No array (no object class, or too many elements): null, no slot written.
    for (size_t i = 0; i < ScriptingArrayLength(array); ++i)
    {
        void* slot = ScriptingArrayElementPtr(array, sizeof(ScriptingObjectPtr), static_cast<int64_t>(i));
        ScriptingWriteBarrier(slot, BuildSendMessageArgument(elements[i]));
    }
    return reinterpret_cast<ScriptingObjectPtr>(array);
}

void Deliver(const SendMessageRecord& record)
{
    const char* path = record.objectPath.CStr();
    GameObject* object = gTargets.findGameObjectByPath != nullptr ? gTargets.findGameObjectByPath(path) : nullptr;
    if (object == nullptr)
    {
        PrintToConsole("SendMessage: object %.*s not found!\n", kQuotedStoredNameLength, path);
        return;
    }
    const char* method = record.methodName.CStr();
    ScriptingObjectPtr argument = BuildSendMessageArgument(record.argument);
    const bool received = gTargets.sendMessageToScripts != nullptr && gTargets.sendMessageToScripts(object, method, argument);
    if (!received)
        PrintToConsole("SendMessage: object %.*s does not have receiver for function %.*s!\n", kQuotedStoredNameLength, path,
                       kQuotedStoredNameLength, method);
}

}  // namespace

SendMessageString::SendMessageString(const char* text)
{
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length == 0)
        return;
    m_Length = static_cast<uint32_t>(length);
    m_Text = new char[length + 1];
    std::memcpy(m_Text, text, length + 1);
}

SendMessageString::SendMessageString(const SendMessageString& other) : SendMessageString(other.m_Text) {}

SendMessageString::SendMessageString(SendMessageString&& other) noexcept
    : m_Length(std::exchange(other.m_Length, 0)), m_Text(std::exchange(other.m_Text, nullptr))
{
}

SendMessageString& SendMessageString::operator=(SendMessageString other) noexcept
{
    std::swap(m_Length, other.m_Length);
    std::swap(m_Text, other.m_Text);
    return *this;
}

SendMessageString::~SendMessageString() { delete[] m_Text; }

void SetSendMessageTargets(const SendMessageTargets& targets) { gTargets = targets; }

SendMessageQueue& GetSendMessageQueue()
{
    // Function-local initialisation is the once-guard: a first call from two threads builds one queue.
    static SendMessageQueue* const queue = new SendMessageQueue();
    return *queue;
}

void EnqueueSendMessages(SendMessageQueue& queue, int32_t count, const SendMessageRecord* records)
{
    // A negative count would read before the records and ask for a huge queue.
    if (count <= 0 || records == nullptr)
        return;
    std::lock_guard<Mutex> lock(queue.mutex);
    queue.records.insert(queue.records.end(), records, records + count);
}

void DeliverQueuedSendMessages(SendMessageQueue& queue)
{
    std::lock_guard<Mutex> lock(queue.mutex);
    // A receiver that throws leaves the rest of the pass to run: stopped there,
    // the records already handled would stay queued and come back emptied.
    FirstThrow thrown;
    // Receivers may append on this thread: the count is read again after every record.
    for (size_t i = 0; i < queue.records.size(); ++i)
    {
        const SendMessageRecord record = std::move(queue.records[i]);
        thrown.Run([&] { Deliver(record); });
    }
    queue.records.clear();
    thrown.Rethrow();
}

ScriptingObjectPtr BuildSendMessageArgument(const SendMessageValue& value)
{
    struct DepthScope
    {
        DepthScope() { ++gArgumentDepth; }
        ~DepthScope() { --gArgumentDepth; }
    } depth;
    if (gArgumentDepth > kMaxArgumentDepth)
        return nullptr;
    const SystemClassesRecord& classes = GetMonoManagerCommonClasses();
    switch (value.kind)
    {
        case kSendMessageInt:
            return ScriptingObjectBox(classes.int32, &value.intValue, sizeof(value.intValue));
        case kSendMessageFloat:
            return ScriptingObjectBox(classes.single, &value.floatValue, sizeof(value.floatValue));
        case kSendMessageString:
            return reinterpret_cast<ScriptingObjectPtr>(
                ScriptingStringNewLength(value.string.CStr(), static_cast<int32_t>(value.string.Length())));
        case kSendMessageArray:
            return BuildArray(value.elements);
        default:
            return nullptr;
    }
}

extern "C" void ZerozaSendMessage(const char* objectPath, const char* methodName, const char* message)
{
    // A managed string takes an int32 byte count: a longer text would arrive empty or cut.
    const size_t messageLength = message != nullptr ? std::strlen(message) : 0;
    if (messageLength > static_cast<size_t>(INT32_MAX))
    {
        PrintToConsole("SendMessage: message of %zu bytes for object %.*s is too long!\n", messageLength,
                       kQuotedStoredNameLength, objectPath != nullptr ? objectPath : "");
        return;
    }
    SendMessageRecord record;
    record.objectPath = SendMessageString(objectPath);
    record.methodName = SendMessageString(methodName);
    record.argument.kind = kSendMessageString;
    record.argument.string = SendMessageString(message);
    EnqueueSendMessages(GetSendMessageQueue(), 1, &record);
}
