#pragma once
// The message bridge between the embedding API and the managed product logic:
// key-and-message pairs of UTF-8 texts go to the one sender the managed logic
// registered, and come back through the three entry functions below to the
// bridge's delegate. Main thread.

#include <memory>
#include <string>

#include "sdk/apple/foundation/NSObject.h"

class NativeCallsProtocol
{
public:
    virtual ~NativeCallsProtocol() = default;
    virtual void onReceiveMessage(const std::string& key, const std::string& message) = 0;
    virtual void onErrorMessage(const std::string& message) = 0;
};

using ManagedMessageSender = void (*)(const char* key, const char* message);

class FrameworkLibAPI : public NSObject
{
public:
    static FrameworkLibAPI& sharedInstance();

    // Held weakly.
    void registerAPIForNativeCalls(const std::shared_ptr<NativeCallsProtocol>& delegate);
    // A second registration replaces the first; the player's clean-up clears it.
    void registerMessageSender(ManagedMessageSender sender);
    // Synchronous: the managed logic may answer before this returns. Dropped
    // without a sender or a key; a missing message is sent as "0".
    void sendMessageToZeroza(const char* key, const char* message);

    ManagedMessageSender msgSender() const { return msgSender_; }
    std::shared_ptr<NativeCallsProtocol> delegate() const { return delegate_.lock(); }

private:
    ManagedMessageSender msgSender_ = nullptr;
    std::weak_ptr<NativeCallsProtocol> delegate_;
};

// Bound by name by the managed logic.
extern "C" void RegisterManagedMessageSender(ManagedMessageSender sender);
// A null key is dropped with a log line; a null message is delivered as "".
extern "C" void ReceiveMessageFromManaged(const char* key, const char* message);
extern "C" void ReceiveErrorFromManaged(const char* message);
