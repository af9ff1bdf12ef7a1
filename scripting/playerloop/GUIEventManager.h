#pragma once

#include <cstdint>
#include <deque>

#include "scripting/playerloop/InputEvent.h"

// The queue of immediate-mode GUI input events, in arrival order. Platform
// code and the input manager append; the GUI reads and pops; the player loop
// empties it at the end of every frame. Main thread only.
class GUIEventManager
{
public:
    // Types that are never queued: 9, 10, 11, 15, 16, 20 and 21.
    void QueueEvent(const InputEvent& event);
    // False, leaving `event` untouched, when the queue is empty.
    bool PopEvent(InputEvent& event);
    int32_t GetCount() const { return static_cast<int32_t>(m_Events.size()); }
    const InputEvent& GetEvent(int32_t index) const { return m_Events[index]; }
    void RemoveEvent(int32_t index);
    // The most recently queued event of that display, or null.
    const InputEvent* FindLastEventForDisplay(int32_t displayIndex) const;
    void Clear() { m_Events.clear(); }

private:
    std::deque<InputEvent> m_Events;
};

GUIEventManager& GetGUIEventManager();
