/*
 * Checks arguments, then forwards calls to the one bridge object, whose engine reports come back
 * through the hub. Observers are registered in the hub directly, without touching that object. The
 * constructor and destructor attach and detach the hub.
 */
#include "extension/bridge/VistrelBridge.h"

#include "extension/bridge/VistrelIOS.h"

VistrelBridge::VistrelBridge() : object_(std::make_shared<VistrelIOS>())
{
    object_->setObservers(&hub_);
}

VistrelBridge::~VistrelBridge()
{
    // Detached first: a queued main-thread step may keep the object alive past this bridge, whose
    // hub dies with it. The object reads the hub under the lock this call takes, so no read is
    // under way afterwards.
    object_->setObservers(nullptr);
    object_.reset();
}

void VistrelBridge::forgetQueuedStarts() const
{
    // Until the posted delete, the main thread may still run what the host asked of the object.
    object_->forgetQueuedStarts();
}

int32_t VistrelBridge::renderFrame(const rtckit::VideoFrame& input, rtckit::VideoFrame& output)
{
    if (const auto target = object())
        target->renderFrame(input, output);
    // The object's own result, such as 2 when no rendered picture could be converted, is not
    // passed on.
    return 0;
}

int32_t VistrelBridge::checkKey(const char* key, size_t length)
{
    return key == nullptr || key[0] == '\0' || length == 0 ? 2 : 0;
}

int32_t VistrelBridge::setProperty(const char* key, const void* bytes, size_t length)
{
    if (key == nullptr || key[0] == '\0' || bytes == nullptr)
        return 2;
    // Built from the length, so a value may contain zero bytes.
    if (const auto target = object())
        target->setProperty(key, std::string(static_cast<const char*>(bytes), length));
    return 0;
}

int32_t VistrelBridge::getProperty(const char* key, void* buffer, size_t size)
{
    if (key == nullptr || key[0] == '\0' || buffer == nullptr)
        return 2;
    const auto target = object();
    return target != nullptr ? target->getProperty(key, buffer, size) : 0;
}

int32_t VistrelBridge::initialize()
{
    if (const auto target = object())
        target->initialize();
    return 0;
}

int32_t VistrelBridge::destroy()
{
    if (const auto target = object())
        target->destroy();
    return 0;
}

bool VistrelBridge::addObserver(const std::shared_ptr<BridgeObserver>& observer)
{
    return hub_.add(observer);
}

bool VistrelBridge::removeObserver(const BridgeObserver* observer)
{
    return hub_.remove(observer);
}
