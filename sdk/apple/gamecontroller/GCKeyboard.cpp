/*
 * Keeps at most one shared keyboard object behind a mutex: attaching creates it if absent,
 * detaching drops the stored reference, and a reader's own reference outlives a detach.
 */
#include "sdk/apple/gamecontroller/GCKeyboard.h"

#include <mutex>

#include "sdk/apple/foundation/NSClassRegistry.h"

namespace {
const bool registered = (NSRegisterClass({"GCKeyboard", nullptr}), true);

struct AttachedKeyboard {
    std::mutex mutex;
    std::shared_ptr<GCKeyboard> keyboard;
};

AttachedKeyboard& attached()
{
    static AttachedKeyboard keyboard;
    return keyboard;
}
}  // namespace

std::shared_ptr<GCKeyboard> GCKeyboard::coalescedKeyboard()
{
    std::lock_guard lock(attached().mutex);
    return attached().keyboard;
}

void GCKeyboard::hostAttach()
{
    (void)registered;
    std::lock_guard lock(attached().mutex);
    // A second attach keeps the existing object, so pointers handed out earlier still compare
    // equal.
    if (attached().keyboard == nullptr)
        attached().keyboard = std::make_shared<GCKeyboard>();
}

void GCKeyboard::hostDetach()
{
    std::lock_guard lock(attached().mutex);
    attached().keyboard = nullptr;
}
