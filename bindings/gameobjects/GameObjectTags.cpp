/*
 * Maps tag names to ids and lists the active objects that carry an id. Both lookups take the same
 * path, from the empty check through the tag manager to the unknown id, and differ in where a
 * failure goes: an exception record or the log. An id found this way can be handed to the
 * collector, which walks the registry's list for it.
 */
#include "bindings/gameobjects/GameObjectTags.h"

#include <string>

#include "bindings/frame/ScriptingArguments.h"
#include "core/log/Log.h"
#include "core/strings/FormatToString.h"
#include "objects/gameobjects/ActiveGameObjectRegistry.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/managers/TagManager.h"
#include "objects/types/ObjectLog.h"
#include "scripting/calls/ScriptingExceptions.h"

namespace
{
constexpr const char* kEmptyTagName = "Tag: tag name is null or empty.";
constexpr const char* kUndefinedTag = "Tag: %s is not defined.";
constexpr const char* kNoTagManager = "Tag: %s is not defined: there is no TagManager.";
}

uint32_t TagFromNameOrException(std::string_view name, ScriptingExceptionPtr& exception)
{
    // Empty names are turned away before the manager is asked, so they give the argument exception
    // and not the undefined-tag one.
    if (name.empty())
    {
        exception = ScriptingCreateArgumentException("%s", kEmptyTagName);
        return TagManager::kUnknownTag;
    }
    const TagManager* manager = GetTagManager();
    // A managed string may hold a NUL: cut there it would name another tag.
    const std::string text(name);
    const uint32_t tag = manager != nullptr ? manager->StringToTag(text) : TagManager::kUnknownTag;
    // The unknown id is returned together with the exception. The temporary string with the
    // printable name lives until the end of the statement, long enough for the formatting.
    if (tag == TagManager::kUnknownTag)
        exception = ScriptingCreateZerozaException(manager != nullptr ? kUndefinedTag : kNoTagManager, ScriptingNameForMessage(name).c_str());
    return tag;
}

uint32_t TagFromNameOrLogError(std::string_view name, const Object& context)
{
    if (name.empty())
    {
        LogWithContext(kEmptyTagName, kLogError, context);
        return TagManager::kUnknownTag;
    }
    const TagManager* manager = GetTagManager();
    const std::string text(name);
    const uint32_t tag = manager != nullptr ? manager->StringToTag(text) : TagManager::kUnknownTag;
    // A missing manager ends here too, but with its own message.
    if (tag == TagManager::kUnknownTag)
        LogWithContext(FormatToString(manager != nullptr ? kUndefinedTag : kNoTagManager, ScriptingNameForMessage(name).c_str()).c_str(), kLogError,
                       context);
    return tag;
}

void CollectGameObjectsWithTag(uint32_t tag, dynamic_array<GameObject*>& out)
{
    ActiveGameObjectRegistry* registry = GetActiveGameObjectRegistry();
    ListHead* list = registry != nullptr ? registry->FindList(tag) : nullptr;
    // No registry, or no list for the tag, leaves the output as it was.
    if (list == nullptr)
        return;
    // The list closes on its own head, so meeting the head again ends the walk.
    for (ListNode* node = list->first(); node != nullptr && node != list; node = node->next)
        out.push_back(static_cast<GameObject*>(node->owner));
}
