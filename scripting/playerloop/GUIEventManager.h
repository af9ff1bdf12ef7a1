#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "scripting/playerloop/InputEvent.h"

// The queue of immediate-mode GUI input events, in arrival order. Platform
// code and the input manager append; the GUI reads and pops; the player loop
// empties it at the end of every frame. Main thread only.
//
// While the loop does not run (paused) the host may go on sending input, so
// the queue holds at most kMaxEvents: once full, a move or drag joins the
// newest one like it, and room is made by dropping the oldest events that are
// neither a press nor a release, then the oldest press with its release (a
// held key's repeated press keeps the release, as does the repeat of a key
// whose earlier press has left the queue; a release still to come is dropped
// when it arrives, unless the key is pressed again first).
class GUIEventManager
{
public:
    static constexpr int32_t kMaxEvents = 1024;

    // Types that are never queued: 9, 10, 11, 15, 16, 20 and 21.
    void QueueEvent(const InputEvent& event);
    // False, leaving `event` untouched, when the queue is empty.
    bool PopEvent(InputEvent& event);
    int32_t GetCount() const { return static_cast<int32_t>(m_Events.size()); }
    const InputEvent& GetEvent(int32_t index) const { return m_Events[index]; }
    void RemoveEvent(int32_t index);
    // The most recently queued event of that display, or null.
    const InputEvent* FindLastEventForDisplay(int32_t displayIndex) const;
    void Clear();
    // The player stopped: what it queued, dropped or had down is not the next player's.
    void Reset();

private:
    // A press whose release is still to come was dropped: that release goes too.
    struct DroppedPress
    {
        int32_t releaseType;
        int32_t displayIndex;
        int32_t code;
    };

    // A key whose press left the queue before its release: the GUI has it down.
    struct HeldKey
    {
        int32_t displayIndex;
        int32_t code;
    };

    void NoteLeaving(const InputEvent& event);
    bool IsHeldKey(const InputEvent& press) const;
    bool MergeMove(const InputEvent& event);
    void MakeRoom();
    bool TakeDroppedRelease(const InputEvent& event);

    std::deque<InputEvent> m_Events;
    std::vector<DroppedPress> m_DroppedPresses;
    std::vector<HeldKey> m_HeldKeys;
};

GUIEventManager& GetGUIEventManager();
