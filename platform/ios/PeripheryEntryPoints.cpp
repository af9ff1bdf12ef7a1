#include "platform/ios/PeripheryEntryPoints.h"

void ProcessHardwareKeyboard() {}
void KeyboardDelegateInitialize() {}
void KeyboardDelegateDestroy() {}
void KeyboardDelegateStartReorientation() {}
void KeyboardDelegateFinishReorientation() {}
void KeepLocalNotification(const void*) {}
