// The quality level a player chooses is kept in the player preferences, so
// the next start can pick it again.

#include "core/utilities/InitializeAndCleanup.h"
#include "objects/settings/QualitySettings.h"
#include "platform/ios/PlayerPreferences.h"

namespace
{
    void StoreIntPreference(const char* key, int32_t value) { PlayerPrefsSetInt(key, value); }

    AutoInitializeAndCleanup s_QualityPreferenceSlot(
        [](void*) { GetQualitySettingsHooks().setIntPreference = &StoreIntPreference; },
        [](void*) {
            if (GetQualitySettingsHooks().setIntPreference == &StoreIntPreference)
                GetQualitySettingsHooks().setIntPreference = nullptr;
        },
        0);
}
