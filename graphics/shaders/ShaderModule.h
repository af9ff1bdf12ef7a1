#pragma once

// Start-up and clean-up of the shader subsystem's global state, run by the
// engine's ordered callbacks at order -1: the global keyword space first, then
// the tag registry, which must exist before anything registers a tag.
namespace ShaderModule
{
    void Initialize();
    void Cleanup();
}
