#pragma once

#include <cstdint>

// The native form of one immediate-mode GUI event. Producers (touch and key
// input) fill records and queue them; the immediate-mode GUI consumes them; the
// managed event class wraps one. The record owns its command name, a text
// allocated with array new on the general heap.
struct GUIEventRecord
{
    enum : int32_t { kTypeFresh = 11 };

    int32_t type;
    float mousePositionX;
    float mousePositionY; // measured from the bottom of the screen
    float deltaX;
    float deltaY;
    uint64_t userField; // meaning agreed between producer and consumer
    int32_t button;
    int32_t modifiers;
    float pressure;
    int32_t clickCount;
    int16_t character;
    uint16_t keyCode;
    int32_t displayIndex;
    char* commandName; // owned; null when none
    uint64_t extraWord;

    explicit GUIEventRecord(int32_t display = 0);
    GUIEventRecord(const GUIEventRecord& source) { CopyConstruct(*this, source); }
    GUIEventRecord& operator=(const GUIEventRecord& source)
    {
        CopyAssign(*this, source);
        return *this;
    }
    ~GUIEventRecord();

    // Copies every field; the command name is duplicated, null stays null.
    static void CopyConstruct(GUIEventRecord& destination, const GUIEventRecord& source);
    // As CopyConstruct, after freeing the destination's old command name.
    static void CopyAssign(GUIEventRecord& destination, const GUIEventRecord& source);
};

// Gives raw storage (or an existing record, whose command name is then freed
// first by the caller) a fresh record: type 11, the display index, all else 0.
void EventObjectInit(GUIEventRecord* record, int32_t displayIndex);
// Frees the record's command name; the record stays valid with no name.
void EventObjectDestroy(GUIEventRecord* record);
