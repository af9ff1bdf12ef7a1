#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "objects/types/TypeInfo.h"

// A named engine message. Declare instances as statics: start-up collects them
// and gives each a dense id (mask messages first, then by name).
class MessageIdentifier
{
public:
    enum Options : int32_t
    {
        kNoOptions = 0,
        kSendToScripts = 1,
        kDontSendToDisabled = 4,
        kUseMask = 8,
    };

    MessageIdentifier(const char* name, int32_t options, const TypeInfo* parameterType = nullptr,
                      const char* parameterClassName = nullptr);
    ~MessageIdentifier();
    MessageIdentifier(const MessageIdentifier&) = delete;
    MessageIdentifier& operator=(const MessageIdentifier&) = delete;

    const char* name;
    const char* parameterClassName;
    const TypeInfo* parameterType;
    int32_t options;
    int32_t messageID;

private:
    InitializeAndCleanupRecord m_Record;
};

// What a sender passes to every handler, untouched.
struct MessageData
{
    const TypeInfo* type = nullptr;
    intptr_t value = 0;
    intptr_t extra = 0;
};

dynamic_array<MessageIdentifier*>& GetMessageList();
int32_t GetMaskMessageCount();
const MessageIdentifier& GetMessageIdentifier(int32_t id);

// Checks repeated names for conflicting definitions, sorts mask messages first
// and then by name, and numbers the list; returns the mask-message count.
int32_t AssignMessageIDs(dynamic_array<MessageIdentifier*>& messages);
// Numbers the global message list and records its mask-message count.
void AssignMessageListIDs();
