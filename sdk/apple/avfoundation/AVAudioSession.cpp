/*
 * Defines the audio session's notification strings, registers AVFoundation during static
 * initialisation and hands out one shared session.
 */
#include "sdk/apple/avfoundation/AVAudioSession.h"

#include "sdk/apple/foundation/NSBundle.h"

const NSNotificationName AVAudioSessionInterruptionNotification = "AVAudioSessionInterruptionNotification";
const std::string AVAudioSessionInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";

namespace {
const bool registered = (NSRegisterFramework("AVFoundation"), true);
} // namespace

AVAudioSession& AVAudioSession::sharedInstance()
{
    (void)registered;
    // Created on the first call and never deleted, so returned references stay valid.
    static auto* session = new AVAudioSession;
    return *session;
}
