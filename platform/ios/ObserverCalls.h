#pragma once
// The default centre calls an observer through a plain reference, and removing
// an observer does not wait for a post already under way. An observer that
// shared pointers own may be dropped on another thread meanwhile: its call
// holds it for the call's length and is skipped once it is gone.

#include "sdk/apple/foundation/NSNotificationCenter.h"

class NSObject;

// `call` as is for an object no shared pointer owns (or none): such an
// observer unregisters before it goes.
NSNotificationCenter::Selector CallWhileAlive(const NSObject* owner, NSNotificationCenter::Selector call);
