/*
 * Forwards plain function calls to the held-key table and to the static functions of
 * KeyboardDelegate, keeping no state of its own.
 */
#include "platform/ios/PeripheryEntryPoints.h"

#include "platform/ios/HardwareKeyboard.h"
#include "platform/ios/KeyboardDelegate.h"

void ProcessHardwareKeyboard()
{
    GetHeldKeyTable().ReleaseStaleKeys();
}

void KeyboardDelegateInitialize()
{
    KeyboardDelegate::Initialize();
}

void KeyboardDelegateDestroy()
{
    KeyboardDelegate::Destroy();
}

void KeyboardDelegateStartReorientation()
{
    KeyboardDelegate::StartReorientation();
}

void KeyboardDelegateFinishReorientation()
{
    KeyboardDelegate::FinishReorientation();
}
