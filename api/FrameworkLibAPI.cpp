#include "api/FrameworkLibAPI.h"

#include "api/MessageLog.h"
#include "core/utilities/GlobalCallbacks.h"
#include "sdk/apple/foundation/NSLog.h"

FrameworkLibAPI& FrameworkLibAPI::sharedInstance()
{
    static const std::shared_ptr<FrameworkLibAPI> s_Instance = std::make_shared<FrameworkLibAPI>();
    return *s_Instance;
}

void FrameworkLibAPI::registerAPIForNativeCalls(const std::shared_ptr<NativeCallsProtocol>& delegate)
{
    delegate_ = delegate;
}

namespace
{
// The sender is managed code, and the player's clean-up stops the runtime it runs in.
void ForgetMessageSender()
{
    FrameworkLibAPI::sharedInstance().registerMessageSender(nullptr);
}
}  // namespace

void FrameworkLibAPI::registerMessageSender(ManagedMessageSender sender)
{
    msgSender_ = sender;
    CallbackArray<>& cleanup = GetGlobalCallbacks().beforeCleanupEngine;
    if (sender != nullptr && !cleanup.IsRegistered(&ForgetMessageSender))
        cleanup.Register(&ForgetMessageSender);
}

void FrameworkLibAPI::sendMessageToZeroza(const char* key, const char* message)
{
    if (msgSender_ == nullptr || key == nullptr)
        return;
    msgSender_(key, message != nullptr ? message : "0");
}

extern "C" void RegisterManagedMessageSender(ManagedMessageSender sender)
{
    NSLog("vistrel bridge: register message sender");
    FrameworkLibAPI::sharedInstance().registerMessageSender(sender);
}

extern "C" void ReceiveMessageFromManaged(const char* key, const char* message)
{
    if (key == nullptr)
    {
        NSLog("vistrel bridge: receiveMessage without a key dropped");
        return;
    }
    const std::string text = message != nullptr ? message : "";
    NSLog("vistrel bridge: receiveMessage key %s messsage %s", LoggableMessageKey(key).c_str(), LoggableMessageText(text).c_str());
    if (const auto delegate = FrameworkLibAPI::sharedInstance().delegate())
        delegate->onReceiveMessage(key, text);
}

extern "C" void ReceiveErrorFromManaged(const char* message)
{
    const std::string text = message != nullptr ? message : "";
    NSLog("vistrel bridge: error message: %s", LoggableMessageText(text).c_str());
    if (const auto delegate = FrameworkLibAPI::sharedInstance().delegate())
        delegate->onErrorMessage(text);
}
