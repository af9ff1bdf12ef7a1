/*
 * A scope guard that calls the manager's BeginExclusive on construction and EndExclusive on
 * destruction, exposing the streaming data in between; copying is deleted so the calls stay
 * paired.
 */
#pragma once
// Used by the manager's own sources only.

#include "graphics/textures/streaming/TextureStreamingManager.h"

class TextureStreamingManager::ExclusiveAccess
{
public:
    explicit ExclusiveAccess(TextureStreamingManager& manager) : m_Manager(manager), data(manager.BeginExclusive()) {}
    ~ExclusiveAccess() { m_Manager.EndExclusive(); }
    ExclusiveAccess(const ExclusiveAccess&) = delete;
    ExclusiveAccess& operator=(const ExclusiveAccess&) = delete;

private:
    TextureStreamingManager& m_Manager;

public:
    TextureStreamingData& data;
};
