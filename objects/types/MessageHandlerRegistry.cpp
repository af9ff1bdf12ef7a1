/*
 * Collects native message handlers per class, then flattens them over inheritance into entries and
 * a bit matrix that delivery can query cheaply. Messages have to be numbered first, which SetRoot
 * does, since handlers are stored by message id. Registrations go into m_Registered and stay
 * invisible to Supports and HandleMessage until ResolveMessageCallbacks rebuilds the flattened
 * copy. A sender then tests Supports with the class index and passes the class's entry to
 * HandleMessage.
 */
#include "objects/types/MessageHandlerRegistry.h"

#include <algorithm>

#include "core/log/Log.h"
#include "core/memory/MemLabelId.h"
#include "core/utilities/StaticInstance.h"
#include "objects/types/TypeRegistry.h"

namespace
{
    StaticInstance<MessageHandlerRegistry> g_Registry(MemLabelId::Permanent, 16, 0, StaticInstanceStartup::CreateOnFirstUse);

    // Fills only the gaps of `entry`, so whatever it already holds wins over the ancestor. Calling
    // it from the nearest ancestor to the farthest therefore gives the usual override order.
    void Inherit(MessageClassEntry& entry, const MessageClassEntry& ancestor)
    {
        if (entry.handlers.size() < ancestor.handlers.size())
        {
            entry.handlers.resize(ancestor.handlers.size(), nullptr);
            entry.parameterTypes.resize(ancestor.handlers.size(), nullptr);
        }
        for (size_t id = 0; id < ancestor.handlers.size(); ++id)
        {
            if (entry.handlers[id] == nullptr && ancestor.handlers[id] != nullptr)
            {
                // The handler and its parameter type move together, because the resolve later
                // checks the type stored in the same slot against the message.
                entry.handlers[id] = ancestor.handlers[id];
                entry.parameterTypes[id] = ancestor.parameterTypes[id];
            }
        }
        // The handler and its check are taken as a pair from one ancestor; mixing two classes
        // would let one class's check answer for another's handler.
        if (entry.allMessagesHandler == nullptr)
        {
            entry.allMessagesHandler = ancestor.allMessagesHandler;
            entry.allMessagesCheck = ancestor.allMessagesCheck;
        }
    }
}

MessageHandlerRegistry& GetMessageHandlerRegistry() { return g_Registry.Get(); }

// Call before registering handlers for single messages: RegisterMessageCallback refuses a message
// whose id is still -1.
void MessageHandlerRegistry::SetRoot(const TypeInfo* root)
{
    m_Root = root;
    AssignMessageListIDs();
}

void MessageHandlerRegistry::GrowClassEntries(const TypeInfo& type)
{
    // With a root set, the table grows to the root's whole range at once. For example, root index
    // 0 with a descendantCount of 50 and a type index of 7 gives max(8, 50) = 50 entries. The
    // table never shrinks here.
    size_t needed = type.runtimeTypeIndex + 1;
    if (m_Root != nullptr)
        needed = std::max<size_t>(needed, m_Root->runtimeTypeIndex + m_Root->descendantCount);
    if (m_Registered.size() < needed)
        m_Registered.resize(needed);
}

void MessageHandlerRegistry::RegisterMessageCallback(const TypeInfo& type, const MessageIdentifier& message,
                                                     MessageHandler handler, const TypeInfo* parameterType)
{
    // Ids and type indices size the tables: one not yet assigned would be written far outside them.
    if (message.messageID < 0 || type.runtimeTypeIndex >= kMaxRuntimeTypeCount)
    {
        LogFormat(kLogError, "The handler of the message %s in the class %s is ignored: %s", message.name, type.className,
                  message.messageID < 0 ? "the messages are not numbered yet" : "the class has no type index");
        return;
    }
    GrowClassEntries(type);
    // Taken only after the growth above, since a resize can move the entries and leave an earlier
    // reference dangling.
    MessageClassEntry& entry = m_Registered[type.runtimeTypeIndex];
    const size_t id = static_cast<size_t>(message.messageID);
    if (entry.handlers.size() <= id)
    {
        // Both vectors grow in step, so an id valid for one is valid for the other; the slots
        // skipped over stay null, meaning no handler.
        entry.handlers.resize(id + 1, nullptr);
        entry.parameterTypes.resize(id + 1, nullptr);
    }
    // A second registration for the same class and message replaces the first.
    entry.handlers[id] = handler;
    entry.parameterTypes[id] = parameterType;
}

void MessageHandlerRegistry::RegisterAllMessagesHandler(const TypeInfo& type, MessageHandler handler, MessageHandlerCheck check)
{
    if (type.runtimeTypeIndex >= kMaxRuntimeTypeCount)
    {
        LogFormat(kLogError, "The handler of every message in the class %s is ignored: the class has no type index", type.className);
        return;
    }
    // This handler is not tied to one message, so no message id is needed, only a type index.
    GrowClassEntries(type);
    m_Registered[type.runtimeTypeIndex].allMessagesHandler = handler;
    m_Registered[type.runtimeTypeIndex].allMessagesCheck = check;
}

void MessageHandlerRegistry::ResolveMessageCallbacks()
{
    // From the registrations alone: what an earlier resolve copied down must
    // not hide a base's newer handler.
    m_ClassEntries = m_Registered;
    for (size_t i = 0; i < m_ClassEntries.size(); ++i)
    {
        // An index without a type leaves the entry as registered, with nothing inherited.
        const TypeInfo* type = GetTypeByRuntimeTypeIndex(static_cast<uint32_t>(i));
        // Walks from the direct base to the root and reads m_Registered, not the entries being
        // flattened, so the result does not depend on the order in which classes are visited.
        for (const TypeInfo* ancestor = type != nullptr ? type->base : nullptr; ancestor != nullptr; ancestor = ancestor->base)
        {
            if (ancestor->runtimeTypeIndex < m_Registered.size())
                Inherit(m_ClassEntries[i], m_Registered[ancestor->runtimeTypeIndex]);
        }
    }

    // Numbering sets each message's id to its position in this list, so j below serves as both
    // list index and message id.
    const dynamic_array<MessageIdentifier*>& messages = GetMessageList();
    m_ClassCount = static_cast<int32_t>(m_ClassEntries.size());
    m_MessageCount = static_cast<int32_t>(messages.size());
    // Multiplied in 64 bits so that a large table cannot overflow int32_t. The size rounds up to
    // whole words: 3 classes and 20 messages need 60 bits, and (60 + 31) / 32 gives 2 words.
    const uint64_t bits = static_cast<uint64_t>(m_ClassCount) * static_cast<uint64_t>(m_MessageCount);
    m_Supported.assign((bits + 31) / 32, 0);

    for (int32_t i = 0; i < m_ClassCount; ++i)
    {
        const MessageClassEntry& entry = m_ClassEntries[i];
        for (int32_t j = 0; j < m_MessageCount; ++j)
        {
            const MessageIdentifier& message = *messages[j];
            const bool ownHandler = static_cast<size_t>(j) < entry.handlers.size() && entry.handlers[j] != nullptr;
            // A handler for all messages counts only for messages marked kSendToScripts; the
            // others need a handler of their own.
            bool handles = ownHandler ||
                           (entry.allMessagesHandler != nullptr && (message.options & MessageIdentifier::kSendToScripts) != 0);
            if (handles && static_cast<size_t>(j) < entry.parameterTypes.size())
            {
                const TypeInfo* stored = entry.parameterTypes[j];
                // Types are compared by address, so both sides must use the same TypeInfo record.
                // A null stored type means that nothing was declared, and it passes.
                if (stored != nullptr && stored != message.parameterType)
                {
                    LogFormat(kLogError,
                              "The message: %s in the class with type index: %d uses a parameter type that is different from the message's parameter type: %s != %s.",
                              message.name, i, stored->className,
                              message.parameterType != nullptr ? message.parameterType->className : "null");
                    handles = false;
                }
            }
            if (handles)
            {
                // One row per message, one column per class, the same layout that Supports reads.
                // With 3 classes, message 12 and class 1 give bit 12 * 3 + 1 = 37, which is word
                // 1, bit 5.
                const uint64_t bit = static_cast<uint64_t>(j) * static_cast<uint64_t>(m_ClassCount) + static_cast<uint64_t>(i);
                m_Supported[bit >> 5] |= 1u << (bit & 31);
            }
        }
    }
}

// With both counts at zero, Supports answers false for everything until the next resolve. Message
// ids are left as they are.
void MessageHandlerRegistry::Clear()
{
    m_Root = nullptr;
    m_Supported.clear();
    m_Registered.clear();
    m_ClassEntries.clear();
    m_ClassCount = 0;
    m_MessageCount = 0;
}

bool MessageHandlerRegistry::HasMessageCallback(Object* target, uint32_t classIndex, const MessageIdentifier& message) const
{
    if (classIndex >= m_ClassEntries.size())
        return false;
    const MessageClassEntry& entry = m_ClassEntries[classIndex];
    // An unnumbered message has id -1, which becomes a huge size_t here and fails the bounds test.
    const size_t id = static_cast<size_t>(message.messageID);
    if (id < entry.handlers.size() && entry.handlers[id] != nullptr)
        return true;
    // Unlike Supports, which answers for the class, this asks the check about the particular
    // target, passing empty data because nothing is being sent.
    if (entry.allMessagesHandler != nullptr && (message.options & MessageIdentifier::kSendToScripts) != 0)
        return entry.allMessagesCheck(target, message.messageID, MessageData{});
    return false;
}

// The caller must already know that the class handles the message: without a specific handler,
// allMessagesHandler is called with no null test.
void HandleMessage(const MessageClassEntry& entry, Object* target, int32_t messageID, const MessageData& data)
{
    const size_t id = static_cast<size_t>(messageID);
    if (id < entry.handlers.size() && entry.handlers[id] != nullptr)
        entry.handlers[id](target, messageID, data);
    else
        entry.allMessagesHandler(target, messageID, data);
}
