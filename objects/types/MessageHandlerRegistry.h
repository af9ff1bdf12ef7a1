#pragma once

#include <cstdint>
#include <vector>

#include "objects/types/MessageIdentifier.h"

class Object;

using MessageHandler = void (*)(Object* target, int32_t messageID, const MessageData& data);
using MessageHandlerCheck = bool (*)(Object* target, int32_t messageID, const MessageData& data);

struct MessageClassEntry
{
    std::vector<MessageHandler> handlers;
    std::vector<const TypeInfo*> parameterTypes;
    MessageHandler allMessagesHandler = nullptr;
    MessageHandlerCheck allMessagesCheck = nullptr;
};

// Native handlers per class and message, flattened over inheritance into a
// class-by-message bit matrix so that delivery costs one bit test.
class MessageHandlerRegistry
{
public:
    void SetRoot(const TypeInfo* root);
    void RegisterMessageCallback(const TypeInfo& type, const MessageIdentifier& message, MessageHandler handler,
                                 const TypeInfo* parameterType);
    void RegisterAllMessagesHandler(const TypeInfo& type, MessageHandler handler, MessageHandlerCheck check);
    void ResolveMessageCallbacks();
    void Clear();

    bool Supports(uint32_t classIndex, int32_t messageID) const
    {
        // A message numbered after the matrix was built, or never, has no row in it.
        if (classIndex >= static_cast<uint32_t>(m_ClassCount) || messageID < 0 || messageID >= m_MessageCount)
            return false;
        const uint64_t bit = static_cast<uint64_t>(messageID) * static_cast<uint32_t>(m_ClassCount) + classIndex;
        return (m_Supported[bit >> 5] & (1u << (bit & 31))) != 0;
    }
    const MessageClassEntry& GetClassEntry(uint32_t classIndex) const { return m_ClassEntries[classIndex]; }
    bool HasMessageCallback(Object* target, uint32_t classIndex, const MessageIdentifier& message) const;

private:
    void GrowClassEntries(const TypeInfo& type);

    const TypeInfo* m_Root = nullptr;
    std::vector<uint32_t> m_Supported;
    // Each class's own handlers; a resolve flattens them into m_ClassEntries,
    // which delivery reads and which matches the matrix until the next resolve.
    std::vector<MessageClassEntry> m_Registered;
    std::vector<MessageClassEntry> m_ClassEntries;
    int32_t m_ClassCount = 0;
    int32_t m_MessageCount = 0;
};

MessageHandlerRegistry& GetMessageHandlerRegistry();

void HandleMessage(const MessageClassEntry& entry, Object* target, int32_t messageID, const MessageData& data);

// Typed handler registration: VISTREL_MESSAGE_HANDLER(Class, Method) adapts a
// member `void Method(const MessageData&)` to a MessageHandler.
template<typename T, void (T::*Method)(const MessageData&)>
void InvokeMessageHandler(Object* target, int32_t, const MessageData& data)
{
    (static_cast<T*>(target)->*Method)(data);
}
#define VISTREL_MESSAGE_HANDLER(Class, Method) &InvokeMessageHandler<Class, &Class::Method>
