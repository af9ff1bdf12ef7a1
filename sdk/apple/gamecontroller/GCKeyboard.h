#pragma once

#include <memory>

#include "sdk/apple/foundation/NSObject.h"

// The hardware keyboards attached to the device, seen as one. The host (or a
// test) attaches and detaches it; the class belongs to the GameController
// framework, which counts as installed only while the host enables it.
class GCKeyboard : public NSObject {
public:
    // Null while no keyboard is attached.
    static std::shared_ptr<GCKeyboard> coalescedKeyboard();

    static void hostAttach();
    static void hostDetach();
};
