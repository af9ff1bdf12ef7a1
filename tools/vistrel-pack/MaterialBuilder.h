#pragma once
// Fills a described material through the engine's own setters: its shader,
// the saved values the shader declares, then the described values and keywords.

#include <functional>
#include <string>

class Material;
class Shader;
class Texture;
struct MaterialDescription;

// The description's texture of that name; null when there is none.
using TextureFinder = std::function<Texture*(const std::string& name)>;

// False with "<place>...: <problem>" in `error` for a property or keyword the
// shader does not declare, a value of the wrong kind or an unknown texture.
bool FillMaterial(Material& material, const MaterialDescription& described, Shader& shader, const TextureFinder& findTexture, std::string& error);
