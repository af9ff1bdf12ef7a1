#pragma once

#include <cstdint>

// The kind of a renderer, kept in the low six bits of its flags word; the
// names also name the per-type transform systems and jobs.
enum RendererType : uint8_t
{
    kRendererUnknown = 0,
    kRendererMesh,
    kRendererSkinnedMesh,
    kRendererSprite,
    kRendererTilemap,
    kRendererTrail,
    kRendererLine,
    kRendererParticleSystem,
    kRendererBillboard,
    kRendererSpriteMask,
    kRendererSpriteShape,
    kRendererVFX,
    kRendererIntermediate,
    kRendererBatchRendererGroup,
    kRendererSpriteRendererGroup,
    kRendererQuadTreeBatchedNode,
    kRendererIntermediateInstancedBatched,
    kRendererTypeCount
};

const char* GetRendererTypeName(int32_t type);

// Fields of the renderer flags word: shift and width of each.
namespace RendererFlags
{
    struct Field
    {
        uint8_t shift;
        uint8_t width;
        constexpr uint32_t Mask() const { return ((1u << width) - 1u) << shift; }
        constexpr uint32_t Get(uint32_t flags) const { return (flags & Mask()) >> shift; }
        constexpr uint32_t Set(uint32_t flags, uint32_t value) const { return (flags & ~Mask()) | ((value << shift) & Mask()); }
    };

    constexpr Field kType{ 0, 6 };
    constexpr Field kCastShadows{ 6, 2 };
    constexpr Field kReceiveShadows{ 8, 1 };
    constexpr Field kMotionVectors{ 10, 2 };
    constexpr Field kVisible{ 12, 1 };
    constexpr Field kReflectionProbeUsage{ 13, 2 };
    constexpr Field kLightProbeUsage{ 15, 3 };
    constexpr Field kRayTracingMode{ 18, 2 };
    constexpr Field kRayTraceProcedural{ 20, 1 };
    constexpr Field kDynamicOccludee{ 21, 1 };
    constexpr Field kStaticShadowCaster{ 22, 1 };
    constexpr Field kLocalBoundsOverride{ 23, 1 };
    constexpr Field kWorldBoundsOverride{ 24, 1 };

    // Bits 25-31 belong to nobody here and are carried unchanged.
    constexpr uint32_t kCarriedBits = 0xFE000000u;
    // Cast shadows 1, receive shadows, motion vectors 1, dynamic occludee.
    constexpr uint32_t kDefaultSettings = 0x200540u;
}
