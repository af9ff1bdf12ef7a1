#pragma once

#include <cstdint>

struct Rectf;

// What the render-state helpers need from layers above them; empty slots
// read as "no pipeline" and "no such display".
struct RenderStateHooks
{
    // True while a scriptable render pipeline draws.
    bool (*hasActiveRenderPipeline)() = nullptr;
    // The rectangle of the display in pixels; false for an unknown display.
    bool (*getDisplayRect)(int32_t displayIndex, Rectf& rect) = nullptr;
};

RenderStateHooks& GetRenderStateHooks();
