#pragma once

#include "sdk/apple/foundation/NSNotificationCenter.h"
#include "sdk/apple/foundation/NSObject.h"

#include <string>

extern const NSNotificationName AVAudioSessionInterruptionNotification;
// userInfo of the interruption notification: one of the types below.
extern const std::string AVAudioSessionInterruptionTypeKey;

using AVAudioSessionInterruptionType = unsigned long;
constexpr AVAudioSessionInterruptionType AVAudioSessionInterruptionTypeEnded = 0;
constexpr AVAudioSessionInterruptionType AVAudioSessionInterruptionTypeBegan = 1;

// The process's audio session: only its identity, the object of its notifications.
class AVAudioSession : public NSObject {
public:
    static AVAudioSession& sharedInstance();
};
