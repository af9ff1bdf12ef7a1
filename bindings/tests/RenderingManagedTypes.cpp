/*
 * Gives the runtime's reflection a description of the value types that the header declares. In
 * each block the RT_REFLECT macro supplies the builder b: Describe places the type in a namespace
 * of the core module image as a public, sequential-layout type, then Field pairs a managed field
 * name with a member pointer. The names are plain strings, so renaming a member in the header does
 * not rename the managed field. Fields are listed in declaration order, which is the order that
 * sequential layout stands for.
 */
#include "bindings/tests/RenderingManagedTypes.h"

#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/fixture/CoreModule.h"

RT_REFLECT(ZerozaEngine::Vector3)
{
    b.Describe("ZerozaEngine", "Vector3", ZerozaEngine::gCoreModuleImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    b.Field("x", &ZerozaEngine::Vector3::x);
    b.Field("y", &ZerozaEngine::Vector3::y);
    b.Field("z", &ZerozaEngine::Vector3::z);
}

RT_REFLECT(ZerozaEngine::Vector4)
{
    b.Describe("ZerozaEngine", "Vector4", ZerozaEngine::gCoreModuleImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    b.Field("x", &ZerozaEngine::Vector4::x);
    b.Field("y", &ZerozaEngine::Vector4::y);
    b.Field("z", &ZerozaEngine::Vector4::z);
    b.Field("w", &ZerozaEngine::Vector4::w);
}

RT_REFLECT(ZerozaEngine::Matrix4x4)
{
    b.Describe("ZerozaEngine", "Matrix4x4", ZerozaEngine::gCoreModuleImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    // Elements go column by column: the row digit runs first, so m10 is the second float and m01
    // the fifth. Listing them by rows would no longer follow the struct.
    b.Field("m00", &ZerozaEngine::Matrix4x4::m00);
    b.Field("m10", &ZerozaEngine::Matrix4x4::m10);
    b.Field("m20", &ZerozaEngine::Matrix4x4::m20);
    b.Field("m30", &ZerozaEngine::Matrix4x4::m30);
    b.Field("m01", &ZerozaEngine::Matrix4x4::m01);
    b.Field("m11", &ZerozaEngine::Matrix4x4::m11);
    b.Field("m21", &ZerozaEngine::Matrix4x4::m21);
    b.Field("m31", &ZerozaEngine::Matrix4x4::m31);
    b.Field("m02", &ZerozaEngine::Matrix4x4::m02);
    b.Field("m12", &ZerozaEngine::Matrix4x4::m12);
    b.Field("m22", &ZerozaEngine::Matrix4x4::m22);
    b.Field("m32", &ZerozaEngine::Matrix4x4::m32);
    b.Field("m03", &ZerozaEngine::Matrix4x4::m03);
    b.Field("m13", &ZerozaEngine::Matrix4x4::m13);
    b.Field("m23", &ZerozaEngine::Matrix4x4::m23);
    b.Field("m33", &ZerozaEngine::Matrix4x4::m33);
}

RT_REFLECT(ZerozaEngine::RenderBuffer)
{
    b.Describe("ZerozaEngine", "RenderBuffer", ZerozaEngine::gCoreModuleImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    b.Field("m_RenderTextureInstanceID", &ZerozaEngine::RenderBuffer::m_RenderTextureInstanceID);
    b.Field("m_BufferPtr", &ZerozaEngine::RenderBuffer::m_BufferPtr);
}

RT_REFLECT(ZerozaEngine::Rendering::RenderTargetIdentifier)
{
    using Identifier = ZerozaEngine::Rendering::RenderTargetIdentifier;
    b.Describe("ZerozaEngine.Rendering", "RenderTargetIdentifier", ZerozaEngine::gCoreModuleImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    // On a 64-bit build the three leading 4-byte integers end at byte 12, so the pointer after
    // them aligns to byte 16.
    b.Field("m_Type", &Identifier::m_Type);
    b.Field("m_NameID", &Identifier::m_NameID);
    b.Field("m_InstanceID", &Identifier::m_InstanceID);
    b.Field("m_BufferPointer", &Identifier::m_BufferPointer);
    b.Field("m_MipLevel", &Identifier::m_MipLevel);
    b.Field("m_CubeFace", &Identifier::m_CubeFace);
    b.Field("m_DepthSlice", &Identifier::m_DepthSlice);
}

RT_REFLECT(ZerozaEngine::Rendering::RendererUtils::RendererList)
{
    // The nested namespace is one dotted string here, while the C++ side spells it with scope
    // operators; the two have to be kept in step by hand.
    b.Describe("ZerozaEngine.Rendering.RendererUtils", "RendererList", ZerozaEngine::gCoreModuleImage,
               rt::kTypePublic | rt::kTypeSequentialLayout);
    b.Field("context", &ZerozaEngine::Rendering::RendererUtils::RendererList::context);
    b.Field("index", &ZerozaEngine::Rendering::RendererUtils::RendererList::index);
    b.Field("generation", &ZerozaEngine::Rendering::RendererUtils::RendererList::generation);
}
