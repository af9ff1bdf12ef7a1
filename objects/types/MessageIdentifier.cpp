/*
 * Gathers the program's message objects into one global list and gives each a dense id.
 * Constructing an identifier only registers a callback; the callback appends it to the list once
 * that list exists. AssignMessageListIDs then checks, sorts and numbers the list, and until that
 * has run an identifier keeps the id -1. Code that stores ids or indexes tables by them has to
 * come after the numbering.
 */
#include "objects/types/MessageIdentifier.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"

namespace
{
    dynamic_array<MessageIdentifier*>* g_MessageList = nullptr;
    int32_t g_MaskMessageCount = 0;

    // Orders keys by their text, since equal names in separate definitions can have different
    // addresses.
    struct CStringLess
    {
        bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
    };

    // AppendToMessageList uses the list with no null test, so this creation has to run before the
    // identifiers' callbacks; it registers with -1 where they use 0.
    AutoInitializeAndCleanup g_MessageListRecord(
        [](void*) { g_MessageList = VISTREL_NEW(dynamic_array<MessageIdentifier*>, MemLabelId::Permanent)(MemLabelId::DynamicArray); },
        [](void*) {
            VISTREL_DELETE(g_MessageList, MemLabelId::Permanent);
            g_MessageList = nullptr;
            g_MaskMessageCount = 0;
        },
        -1);

    void AppendToMessageList(void* identifier)
    {
        g_MessageList->push_back(static_cast<MessageIdentifier*>(identifier));
    }

    // Each library keeps its own copy of the text: compared by content.
    bool SameClassName(const char* a, const char* b)
    {
        // Two nulls count as equal through the pointer comparison; a null and a name differ.
        return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
    }

    void LogConflictingDefinition(const char* name)
    {
        const std::string text = std::string("There are conflicting definitions of the message: ") + name +
                                 ". The parameter of one message has to be the same across all definitions of that message.";
        LogFormat(kLogError, "%s", text.c_str());
    }
}

MessageIdentifier::MessageIdentifier(const char* name_, int32_t options_, const TypeInfo* parameterType_,
                                     const char* parameterClassName_)
    : name(name_)
    , parameterClassName(parameterClassName_)
    , parameterType(parameterType_)
    , options(options_)
    , messageID(-1)
{
    // Not appended directly: a static identifier can be constructed before the global list is
    // created.
    RegisterInitializeAndCleanupCallbacks(m_Record, &AppendToMessageList, nullptr, 0, this);
}

MessageIdentifier::~MessageIdentifier()
{
    UnregisterInitializeAndCleanupCallbacks(m_Record);
}

dynamic_array<MessageIdentifier*>& GetMessageList() { return *g_MessageList; }
int32_t GetMaskMessageCount() { return g_MaskMessageCount; }
// The id is used as an index without a range check, so it must come from a numbered message.
const MessageIdentifier& GetMessageIdentifier(int32_t id) { return *(*g_MessageList)[id]; }

int32_t AssignMessageIDs(dynamic_array<MessageIdentifier*>& messages)
{
    std::map<const char*, const MessageIdentifier*, CStringLess> firstDefinitions;
    for (const MessageIdentifier* message : messages)
    {
        // The first definition of a name becomes the reference for later ones. Conflicts are only
        // logged; repeated definitions stay in the list and each gets its own id.
        auto [first, inserted] = firstDefinitions.emplace(message->name, message);
        if (inserted)
            continue;
        const MessageIdentifier& reference = *first->second;
        if (reference.parameterType != message->parameterType)
            LogConflictingDefinition(message->name);
        if (!SameClassName(reference.parameterClassName, message->parameterClassName))
            LogConflictingDefinition(message->name);
        if (reference.options != message->options)
            LogFormat(kLogError, "There are conflicting options of the message: %s", message->name);
    }

    // Sorting makes ids independent of the order in which distinct names were registered. Being
    // stable, it keeps equal names with the same mask flag in their list order.
    std::stable_sort(messages.begin(), messages.end(), [](const MessageIdentifier* a, const MessageIdentifier* b) {
        const bool aMask = (a->options & MessageIdentifier::kUseMask) != 0;
        const bool bMask = (b->options & MessageIdentifier::kUseMask) != 0;
        if (aMask != bMask)
            return aMask;
        return std::strcmp(a->name, b->name) < 0;
    });

    int32_t maskCount = 0;
    for (size_t i = 0; i < messages.size(); ++i)
    {
        // Mask messages take the ids 0 to maskCount - 1. For example, a masked "B" and unmasked
        // "A" and "C" become 0, 1 and 2, and the count is 1.
        messages[i]->messageID = static_cast<int32_t>(i);
        if ((messages[i]->options & MessageIdentifier::kUseMask) != 0)
            ++maskCount;
    }
    return maskCount;
}

// Numbering again after the list has grown can shift existing ids, so handlers stored under the
// old ids would have to be registered anew.
void AssignMessageListIDs()
{
    g_MaskMessageCount = AssignMessageIDs(*g_MessageList);
}
