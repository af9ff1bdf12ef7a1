#pragma once
// What an XR display module offers through its slot (GetXRDisplayInterface).
// No module of this player fills the slot.

#include <cstdint>

class IXRDisplay
{
public:
    virtual ~IXRDisplay() = default;
    // Whether late latching applies in the current state: the display then
    // replaces late-latched nodes' matrices just before the GPU reads them,
    // so such nodes must keep a draw of their own.
    virtual bool IsLateLatchingActive() = 0;
};
