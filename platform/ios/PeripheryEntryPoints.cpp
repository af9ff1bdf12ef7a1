#include "platform/ios/PeripheryEntryPoints.h"

void InitPlatformInput() {}
void ResetPlatformInput() {}
void ProcessFrameInput() {}
void StartMotionSensors() {}
void StopMotionSensors() {}
void DisableMotionSensors() {}
void PollGyroscope() {}
void PollAccelerometer() {}
void SetGyroUpdateInterval(double) {}
void ProcessHardwareKeyboard() {}
void KeyboardDelegateInitialize() {}
void KeyboardDelegateDestroy() {}
void KeyboardDelegateStartReorientation() {}
void KeyboardDelegateFinishReorientation() {}
void KeepLocalNotification(const void*) {}
