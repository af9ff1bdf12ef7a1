#pragma once

class Texture2D;

// Filled by the texture mipmap streaming manager while it exists. 2D textures
// register with it when they get a size and leave it when they are re-created or
// destroyed. Empty slots do nothing: textures then stay unregistered (streaming index −1).
struct TextureStreamingHooks
{
    // Sets the texture's streaming index; a texture already registered is left alone.
    void (*addTexture)(Texture2D& texture) = nullptr;
    // Clears the texture's streaming index back to −1.
    void (*removeTexture)(Texture2D& texture) = nullptr;
};
TextureStreamingHooks& GetTextureStreamingHooks();
