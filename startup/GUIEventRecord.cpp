/*
 * Manages the lifetime of GUI event records, whose one owned resource is the command name. Copies
 * duplicate that name, and both assignment and the destructor release it through
 * EventObjectDestroy.
 */
#include "startup/GUIEventRecord.h"

#include <cstring>
#include <new>

namespace
{
    char* DuplicateCommandName(const char* name)
    {
        if (name == nullptr)
            return nullptr;
        // Counts the terminator too: "Copy" takes 5 bytes.
        const size_t size = std::strlen(name) + 1;
        char* copy = new char[size];
        std::memcpy(copy, name, size);
        return copy;
    }
}

GUIEventRecord::GUIEventRecord(int32_t display)
    : type(kTypeFresh), mousePositionX(0), mousePositionY(0), deltaX(0), deltaY(0), userField(0), button(0),
      modifiers(0), pressure(0), clickCount(0), character(0), keyCode(0), displayIndex(display),
      commandName(nullptr), extraWord(0)
{
}

GUIEventRecord::~GUIEventRecord()
{
    EventObjectDestroy(this);
}

void GUIEventRecord::CopyConstruct(GUIEventRecord& destination, const GUIEventRecord& source)
{
    // Every field but the name is plain data: copy them all, then give the
    // destination its own name.
    std::memcpy(static_cast<void*>(&destination), &source, sizeof(GUIEventRecord));
    // Replaces the source's pointer that memcpy left here; sharing it would free one array twice.
    destination.commandName = DuplicateCommandName(source.commandName);
}

void GUIEventRecord::CopyAssign(GUIEventRecord& destination, const GUIEventRecord& source)
{
    // Self-assignment would otherwise free the name before copying it.
    if (&destination == &source)
        return;
    EventObjectDestroy(&destination);
    CopyConstruct(destination, source);
}

void EventObjectInit(GUIEventRecord* record, int32_t displayIndex)
{
    // Constructs in place without reading the old contents, so raw memory is acceptable.
    new (record) GUIEventRecord(displayIndex);
}

void EventObjectDestroy(GUIEventRecord* record)
{
    delete[] record->commandName;
    // Null lets the destructor run after an explicit destroy, since delete[] ignores null.
    record->commandName = nullptr;
}
