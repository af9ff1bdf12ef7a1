// Applying a quality level sets the textures' anisotropic filtering and
// master texture limit; a changed limit reloads the loaded textures.

#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/textures/Texture.h"
#include "objects/settings/QualitySettings.h"

namespace
{
    void ApplyTextureQuality(int32_t anisotropicFiltering, int32_t masterTextureLimit)
    {
        Texture::SetAnisotropicFilteringMode(anisotropicFiltering, false);
        Texture::SetMasterTextureLimit(masterTextureLimit, true);
    }

    AutoInitializeAndCleanup s_TextureQualitySlot(
        [](void*) { GetQualitySettingsHooks().applyTextureSettings = &ApplyTextureQuality; },
        [](void*) {
            if (GetQualitySettingsHooks().applyTextureSettings == &ApplyTextureQuality)
                GetQualitySettingsHooks().applyTextureSettings = nullptr;
        },
        0);
}
