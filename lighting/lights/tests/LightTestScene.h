#pragma once

#include "core/math/Vector3f.h"
#include "graphics/textures/Texture.h"
#include "lighting/lights/Light.h"

class GameObject;

// A texture of any size and dimension, to stand for a cookie.
class CookieTexture : public Texture
{
    VISTREL_CLASS(CookieTexture, Texture)
public:
    explicit CookieTexture(MemLabelId label) : Texture(label) {}

    int32_t GetImageWidth() const override { return width; }
    int32_t GetImageHeight() const override { return height; }
    int32_t GetDimension() const override { return dimension; }
    void UnloadFromDevice(bool) override {}
    void ReloadToDevice() override {}
    bool ExtractImage(Image&, int32_t, bool, int32_t) const override { return false; }

    int32_t width = 64, height = 64;
    // 2: 2D, 4: cube.
    int32_t dimension = 2;
};

CookieTexture& MakeCookie(int32_t width, int32_t height, int32_t dimension);
void DestroyObject(Object& object);

// A GameObject with a Transform at `position` and a reset light of `type`;
// active (so the light is registered) unless `active` is false.
Light& MakeLight(int32_t type, const Vector3f& position = Vector3f(0, 0, 0), bool active = true);
void DestroyLight(Light& light);
