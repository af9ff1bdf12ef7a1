/*
 * Translates the old name of a built-in shader into its current one, using two constant tables and
 * a linear search. One table pairs old and new names outright; the other stores only current names
 * and derives each old name by cutting off the common prefix. No result is itself an old name in
 * either table, so a single lookup is enough. Results view string literals, so they stay valid for
 * the whole run and nothing has to be freed.
 */
#include "graphics/shaders/ShaderNameRegistry.h"

namespace
{
// Current names of old built-in shaders that moved under "Legacy Shaders/"
// unchanged: the old name is the text after that prefix.
constexpr size_t kLegacyPrefixLength = 15;
// Each entry serves as both key and answer, so it must start with the exact 15-character prefix;
// the lookup cuts that many characters without checking them. "Legacy Shaders/Reflective/Specular"
// thus answers for "Reflective/Specular", folder included. A shader whose old name differs from
// that tail belongs in kRenamed instead.
constexpr const char* kMovedToLegacy[] = {
    "Legacy Shaders/Diffuse",
    "Legacy Shaders/Bumped Specular",
    "Legacy Shaders/Bumped Diffuse",
    "Legacy Shaders/VertexLit",
    "Legacy Shaders/Parallax Specular",
    "Legacy Shaders/Parallax Diffuse",
    "Legacy Shaders/Specular",
    "Legacy Shaders/Diffuse Detail",
    "Legacy Shaders/Decal",
    "Legacy Shaders/Reflective/Bumped Diffuse",
    "Legacy Shaders/Reflective/VertexLit",
    "Legacy Shaders/Reflective/Parallax Specular",
    "Legacy Shaders/Reflective/Parallax Diffuse",
    "Legacy Shaders/Reflective/Specular",
    "Legacy Shaders/Reflective/Diffuse",
    "Legacy Shaders/Reflective/Bumped VertexLit",
    "Legacy Shaders/Reflective/Bumped Specular",
    "Legacy Shaders/Reflective/Bumped Unlit",
    "Legacy Shaders/Self-Illumin/Bumped Diffuse",
    "Legacy Shaders/Self-Illumin/Parallax Specular",
    "Legacy Shaders/Self-Illumin/Parallax Diffuse",
    "Legacy Shaders/Self-Illumin/Specular",
    "Legacy Shaders/Self-Illumin/Diffuse",
    "Legacy Shaders/Self-Illumin/Bumped Specular",
    "Legacy Shaders/Self-Illumin/VertexLit",
    "Legacy Shaders/Transparent/Bumped Diffuse",
    "Legacy Shaders/Transparent/VertexLit",
    "Legacy Shaders/Transparent/Parallax Specular",
    "Legacy Shaders/Transparent/Parallax Diffuse",
    "Legacy Shaders/Transparent/Specular",
    "Legacy Shaders/Transparent/Diffuse",
    "Legacy Shaders/Transparent/Bumped Specular",
    "Legacy Shaders/Transparent/Cutout/VertexLit",
    "Legacy Shaders/Transparent/Cutout/Soft Edge Unlit",
    "Legacy Shaders/Transparent/Cutout/Specular",
    "Legacy Shaders/Transparent/Cutout/Diffuse",
    "Legacy Shaders/Transparent/Cutout/Bumped Specular",
    "Legacy Shaders/Transparent/Cutout/Bumped Diffuse",
    "Legacy Shaders/Diffuse Fast",
};

// One explicit pair, for names that cutting a prefix cannot produce.
struct Renamed
{
    const char* oldName;
    const char* currentName;
};

// Old built-in names with a new name of their own. The leading blanks are real.
constexpr Renamed kRenamed[] = {
    {"RenderFX/Skybox Cubed", "Skybox/Cubemap"},
    {"RenderFX/Skybox", "Skybox/6 Sided"},
    {" VertexLit", "Legacy Shaders/VertexLit"},
    {" Diffuse", "Legacy Shaders/Diffuse"},
    {" Glossy", "Legacy Shaders/Specular"},
    {" Bumped", "Legacy Shaders/Bumped Diffuse"},
    {" BumpedSpecular", "Legacy Shaders/Bumped Specular"},
    {"ParallaxBump/Diffuse", "Legacy Shaders/Parallax Diffuse"},
    {"ParallaxBump/Specular", "Legacy Shaders/Parallax Specular"},
    {"Alpha/VertexLit", "Legacy Shaders/Transparent/VertexLit"},
    {"Alpha/Diffuse", "Legacy Shaders/Transparent/Diffuse"},
    {"Alpha/Glossy", "Legacy Shaders/Transparent/Specular"},
    {"Alpha/Bumped", "Legacy Shaders/Transparent/Bumped Diffuse"},
    {"Alpha/BumpedSpecular", "Legacy Shaders/Transparent/Bumped Specular"},
    {"ParallaxBump/AlphaDiffuse", "Legacy Shaders/Transparent/Parallax Diffuse"},
    {"ParallaxBump/AlphaSpecular", "Legacy Shaders/Transparent/Parallax Specular"},
    {"Reflective/Glossy", "Legacy Shaders/Reflective/Specular"},
    {"Reflective/Bumped", "Legacy Shaders/Reflective/Bumped Diffuse"},
    {"Reflective/BumpedSpecular", "Legacy Shaders/Reflective/Bumped Specular"},
    {"ParallaxBump/ReflectDiffuse", "Legacy Shaders/Reflective/Parallax Diffuse"},
    {"ParallaxBump/ReflectSpecular", "Legacy Shaders/Reflective/Parallax Specular"},
    {"Lightmapped/Glossy", "Legacy Shaders/Lightmapped/Specular"},
    {"Lightmapped/Bumped", "Legacy Shaders/Lightmapped/Bumped Diffuse"},
    {"Lightmapped/BumpedSpecular", "Legacy Shaders/Lightmapped/Bumped Specular"},
    {"Lightmapped/VertexLit", "Legacy Shaders/Lightmapped/VertexLit"},
    {"Lightmapped/Diffuse", "Legacy Shaders/Lightmapped/Diffuse"},
    {"Lightmapped/Specular", "Legacy Shaders/Lightmapped/Specular"},
    {"Lightmapped/Bumped Diffuse", "Legacy Shaders/Lightmapped/Bumped Diffuse"},
    {"Lightmapped/Bumped Specular", "Legacy Shaders/Lightmapped/Bumped Specular"},
    {"Self-Illumin/Glossy", "Legacy Shaders/Self-Illumin/Specular"},
    {"Self-Illumin/Bumped", "Legacy Shaders/Self-Illumin/Bumped Diffuse"},
    {"Self-Illumin/BumpedSpecular", "Legacy Shaders/Self-Illumin/Bumped Specular"},
    {"ParallaxBump/IlluminDiffuse", "Legacy Shaders/Self-Illumin/Parallax Diffuse"},
    {"ParallaxBump/IlluminSpecular", "Legacy Shaders/Self-Illumin/Parallax Specular"},
    {" DiffuseDetail", "Legacy Shaders/Diffuse Detail"},
    {" Diffuse (fast)", "Legacy Shaders/Diffuse Fast"},
    {" Decal", "Legacy Shaders/Decal"},
    {"Hidden/TerrainEngine/Splatmap/Lightmap-FirstPass", "Nature/Terrain/Diffuse"},
    {"Hidden/TerrainEngine/Splatmap/Lightmap-AddPass", "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass"},
};

} // namespace

core::string_ref FindCurrentLegacyShaderName(core::string_ref name)
{
    // The explicit pairs are searched first. No old name is in both tables at present, so the
    // order does not affect the answer; a name added to both would be resolved here.
    for (const Renamed& entry : kRenamed)
    {
        // The whole name has to match, blanks included: " Diffuse" is found here, while "Diffuse"
        // goes on to the second table. Both end up at "Legacy Shaders/Diffuse".
        if (name == core::string_ref(entry.oldName))
            return entry.currentName;
    }
    for (const char* current : kMovedToLegacy)
    {
        // The tail is a view into the literal, so the comparison builds no string; the full entry
        // is what gets returned.
        if (name == core::string_ref(current).substr(kLegacyPrefixLength))
            return current;
    }
    // An empty result means that the name is not a known old one. Current names end here too:
    // "Legacy Shaders/Diffuse" equals no old name and no tail, so a caller has to keep the name it
    // asked with.
    return {};
}
