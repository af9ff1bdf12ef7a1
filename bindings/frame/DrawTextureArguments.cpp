#include "bindings/frame/DrawTextureArguments.h"

#include "core/scripting/ScriptingWrapperLayout.h"
#include "core/scripting/ScriptingWriteBarrier.h"
#include "graphics/shaders/Material.h"
#include "graphics/textures/Texture.h"
#include "scripting/calls/ScriptingWrappers.h"

static_assert(sizeof(ManagedDrawTextureArguments) == 184 && sizeof(DrawTextureArguments) == 184);

ScriptingDrawTextureArgument::ScriptingDrawTextureArgument(ManagedDrawTextureArguments* managed) : m_Managed(managed)
{
    if (managed == nullptr)
        return;
    m_Native.plain = managed->plain;
    m_Native.plain.smoothCorners = managed->plain.smoothCorners != 0 ? 1 : 0;
    m_Native.texture = static_cast<Texture*>(static_cast<Object*>(GetCachedPtrFromScriptingWrapper(managed->texture)));
    m_Native.material = static_cast<Material*>(static_cast<Object*>(GetCachedPtrFromScriptingWrapper(managed->material)));
}

ScriptingDrawTextureArgument::~ScriptingDrawTextureArgument()
{
    if (m_Managed == nullptr)
        return;
    m_Managed->plain = m_Native.plain;
    ScriptingWriteBarrier(&m_Managed->texture, GetOrCreateScriptingWrapper(m_Native.texture));
    ScriptingWriteBarrier(&m_Managed->material, GetOrCreateScriptingWrapper(m_Native.material));
}
