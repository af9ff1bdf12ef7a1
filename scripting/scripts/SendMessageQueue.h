#pragma once

// Messages the host application sends to script code by object path and method
// name. Any thread enqueues; the main thread delivers the whole queue once per
// frame, after late update.

#include <cstdint>
#include <vector>

#include "core/scripting/ScriptingTypes.h"
#include "core/threads/Mutex.h"

class GameObject;

// A deep copy of a text; an empty or absent source holds no text, which reads as "".
class SendMessageString
{
public:
    SendMessageString() = default;
    explicit SendMessageString(const char* text);
    SendMessageString(const SendMessageString& other);
    SendMessageString(SendMessageString&& other) noexcept;
    SendMessageString& operator=(SendMessageString other) noexcept;
    ~SendMessageString();

    uint32_t Length() const { return m_Length; }
    const char* Text() const { return m_Text; }
    const char* CStr() const { return m_Text != nullptr ? m_Text : ""; }

private:
    uint32_t m_Length = 0;
    char* m_Text = nullptr;
};

enum SendMessageValueKind : int32_t
{
    kSendMessageNone = 1,
    kSendMessageInt = 2,
    kSendMessageFloat = 3,
    kSendMessageString = 4,
    kSendMessageArray = 5,
};

struct SendMessageValue
{
    int32_t kind = kSendMessageNone;
    int32_t intValue = -1;
    float floatValue = -1.0f;
    SendMessageString string;
    std::vector<SendMessageValue> elements;
};

struct SendMessageRecord
{
    SendMessageString objectPath;
    SendMessageString methodName;
    SendMessageValue argument;
};

struct SendMessageQueue
{
    Mutex mutex;
    std::vector<SendMessageRecord> records;
};

// Where delivery finds objects and their script receivers. The scene and
// script-component layers install these; without them every object is unknown.
struct SendMessageTargets
{
    // Only objects active in the hierarchy; the first match wins.
    GameObject* (*findGameObjectByPath)(const char* path) = nullptr;
    // Calls the method on every script component that has it; false when none has.
    bool (*sendMessageToScripts)(GameObject* object, const char* methodName, ScriptingObjectPtr argument) = nullptr;
};
void SetSendMessageTargets(const SendMessageTargets& targets);

// The process-wide queue, created on first use from any thread; never destroyed.
SendMessageQueue& GetSendMessageQueue();
// Copies `count` records; a count below 1 or no records enqueue nothing.
void EnqueueSendMessages(SendMessageQueue& queue, int32_t count, const SendMessageRecord* records);
// Main thread. Messages queued while delivering (also by the receivers) go out in the same pass.
void DeliverQueuedSendMessages(SendMessageQueue& queue);
// Null for no value, an unknown kind, or nesting deeper than 10.
ScriptingObjectPtr BuildSendMessageArgument(const SendMessageValue& value);

// Refuses, on the console, a message longer than a managed string can hold.
extern "C" __attribute__((visibility("default"))) void ZerozaSendMessage(const char* objectPath, const char* methodName,
                                                                         const char* message);
