#pragma once
// The provisioning profile embedded in the application: the property list
// inside the signed "embedded.mobileprovision" resource of the main bundle.

#include <string>

#include "sdk/apple/foundation/PlistValue.h"

// Null when the application has none (store builds) or it cannot be read.
PlistValue GetProvisioningProfile();
// The property list between "<plist" and "</plist>" of the signed bytes; null when either is missing.
PlistValue ParseProvisioningProfile(const std::string& signedBytes);
