/*
 * Connects the quality settings' integer-preference hook to the player preferences and disconnects
 * it at engine clean-up.
 */
#include "platform/ios/QualityPreferenceSlot.h"

#include "core/utilities/InitializeAndCleanup.h"
#include "objects/settings/QualitySettings.h"
#include "platform/ios/PlayerPreferences.h"

namespace
{
    void StoreIntPreference(const char* key, int32_t value) { PlayerPrefsSetInt(key, value); }

    AutoInitializeAndCleanup s_QualityPreferenceSlot(
        nullptr,
        [](void*) {
            // Cleared only while it still holds this function, so a hook that someone else put in
            // meanwhile survives the clean-up.
            if (GetQualitySettingsHooks().setIntPreference == &StoreIntPreference)
                GetQualitySettingsHooks().setIntPreference = nullptr;
        },
        0);
}

void FillQualityPreferenceSlot() { GetQualitySettingsHooks().setIntPreference = &StoreIntPreference; }
