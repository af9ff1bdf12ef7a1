#pragma once
// Fills the engine's own texture and mesh objects as the engine would: images
// decoded by the texture's loader with its mip chain rebuilt, primitive meshes
// through the mesh operations with bounds, normals and tangents recalculated,
// skinned meshes with their bone weights, bind poses and blend shape set
// through the mesh's own setters.

#include <string>

class Mesh;
class Texture2D;
struct SkinnedMeshDescription;
struct TextureDescription;

// Decodes the described PNG or JPEG (a relative path starts at `folder`);
// false with "<place>.image: <problem>" in `error`.
bool FillTexture(Texture2D& texture, const TextureDescription& described, const std::string& folder, std::string& error);

// Builds the named primitive shape; false with the reason for an unknown one.
bool FillPrimitiveMesh(Mesh& mesh, const std::string& name, const std::string& shape, std::string& error);

// Builds a strip or box along an axis skinned to two bones and its blend
// shape; false with the reason when the mesh refuses its data.
bool FillSkinnedMesh(Mesh& mesh, const std::string& name, const SkinnedMeshDescription& described, std::string& error);
