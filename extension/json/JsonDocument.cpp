/*
 * Keeps a single cJSON root and routes each change of it through adopt or detach, so a tree has
 * one owner at a time. Getters look a member up and test its type, giving a missing member and one
 * of the wrong type the same answer. Setters do nothing without a root, so a parse, makeObject or
 * adopt has to come first.
 */
#include "extension/json/JsonDocument.h"

#include <cstring>

#include <cjson/cJSON.h>

void JsonDocument::parse(const char* text)
{
    reset();
    // The old tree is already freed here, so the text must not point into it. The length scan
    // stops one byte past the limit: 1048576 bytes are parsed, 1048577 are not.
    if (text != nullptr && text[0] != '\0' && strnlen(text, kMaxTextBytes + 1) <= kMaxTextBytes)
        root_ = cJSON_Parse(text);
}

// Takes ownership of the item, which must not be the current root: that one is freed first.
void JsonDocument::adopt(cJSON* item)
{
    if (root_ != nullptr)
        cJSON_Delete(root_);
    root_ = item;
}

void JsonDocument::makeObject()
{
    adopt(cJSON_CreateObject());
}

void JsonDocument::makeArray()
{
    adopt(cJSON_CreateArray());
}

cJSON* JsonDocument::detach()
{
    cJSON* root = root_;
    root_ = nullptr;
    return root;
}

cJSON* JsonDocument::member(const char* name) const
{
    if (root_ == nullptr || name == nullptr || name[0] == '\0')
        return nullptr;
    return cJSON_GetObjectItem(root_, name);
}

bool JsonDocument::hasMember(const char* name) const
{
    return member(name) != nullptr;
}

int32_t JsonDocument::getInt(const char* name, int32_t fallback) const
{
    const cJSON* item = member(name);
    // cJSON clamps valueint to the int range and drops fractions: 3000000000 reads as 2147483647,
    // and 2.9 as 2.
    return cJSON_IsNumber(item) ? item->valueint : fallback;
}

double JsonDocument::getDouble(const char* name, double fallback) const
{
    const cJSON* item = member(name);
    return cJSON_IsNumber(item) ? item->valuedouble : fallback;
}

bool JsonDocument::getBool(const char* name, bool fallback) const
{
    const cJSON* item = member(name);
    if (cJSON_IsTrue(item))
        return true;
    if (cJSON_IsFalse(item))
        return false;
    return fallback;
}

bool JsonDocument::getString(const char* name, std::string& out) const
{
    const cJSON* item = member(name);
    if (!cJSON_IsString(item))
        return false;
    if (item->valuestring != nullptr)
        out = item->valuestring;
    return true;
}

void JsonDocument::setMember(const char* name, cJSON* item)
{
    if (cJSON_GetObjectItem(root_, name) != nullptr)
        cJSON_ReplaceItemInObject(root_, name, item);
    else
        cJSON_AddItemToObject(root_, name, item);
}

void JsonDocument::setInt(const char* name, int32_t value)
{
    setDouble(name, double(value));
}

void JsonDocument::setDouble(const char* name, double value)
{
    if (root_ == nullptr || name == nullptr)
        return;
    cJSON* item = cJSON_GetObjectItem(root_, name);
    // A number is changed in place and keeps its key's spelling; any other kind is replaced.
    if (cJSON_IsNumber(item))
        cJSON_SetNumberValue(item, value);
    else
        setMember(name, cJSON_CreateNumber(value));
}

void JsonDocument::setBool(const char* name, bool value)
{
    if (root_ == nullptr || name == nullptr)
        return;
    const cJSON* item = cJSON_GetObjectItem(root_, name);
    if (value ? cJSON_IsTrue(item) : cJSON_IsFalse(item))
        return;
    setMember(name, cJSON_CreateBool(value));
}

void JsonDocument::setString(const char* name, const char* text)
{
    if (root_ == nullptr || name == nullptr)
        return;
    if (text == nullptr)
        cJSON_DeleteItemFromObject(root_, name);
    else
        setMember(name, cJSON_CreateString(text));
}

void JsonDocument::setObject(const char* name, const cJSON* item)
{
    if (root_ == nullptr || name == nullptr || item == nullptr)
        return;
    // The copy is made before the old member is freed, so the item may lie inside that member.
    setMember(name, cJSON_Duplicate(item, true));
}

bool JsonDocument::appendInt(int64_t value)
{
    return appendItem(cJSON_CreateNumber(double(value)));
}

// The item is consumed even on failure, so the caller must not free it.
bool JsonDocument::appendItem(cJSON* item)
{
    if (root_ == nullptr)
    {
        cJSON_Delete(item);
        return false;
    }
    cJSON_AddItemToArray(root_, item);
    return true;
}

std::string JsonDocument::print() const
{
    if (root_ == nullptr)
        return {};
    if (cJSON_IsString(root_))
        return root_->valuestring != nullptr ? root_->valuestring : "";
    char* printed = cJSON_PrintUnformatted(root_);
    if (printed == nullptr)
        return {};
    std::string text = printed;
    // The printed text comes from cJSON's allocator and has to go back through it.
    cJSON_free(printed);
    return text;
}
