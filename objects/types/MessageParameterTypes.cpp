/*
 * Holds one type record for each kind of value a message can carry and registers them all as
 * pseudo types. Messages and handlers refer to these records by address, and the handler registry
 * compares those addresses.
 */
#include "objects/types/MessageParameterTypes.h"

#include "objects/types/TypeRegistry.h"

namespace MessageParameterType
{
    // Static messages can take these addresses before registration runs, so the records have to
    // stay in place rather than be replaced by new objects.
    TypeInfo Int = kUnregisteredTypeInfo;
    TypeInfo Bool = kUnregisteredTypeInfo;
    TypeInfo Float = kUnregisteredTypeInfo;
    TypeInfo MonoObject = kUnregisteredTypeInfo;
    TypeInfo Collision = kUnregisteredTypeInfo;
    TypeInfo Vector3f = kUnregisteredTypeInfo;
    TypeInfo RootMotionData = kUnregisteredTypeInfo;
    TypeInfo Collision2D = kUnregisteredTypeInfo;
    TypeInfo AudioMixerLiveUpdateFloat = kUnregisteredTypeInfo;
    TypeInfo AudioMixerLiveUpdateBool = kUnregisteredTypeInfo;
    TypeInfo Polygon2D = kUnregisteredTypeInfo;
    TypeInfo Void = kUnregisteredTypeInfo;
}

void RegisterMessageParameterTypes()
{
    using namespace MessageParameterType;
    const struct
    {
        int32_t id;
        // A pointer, so that registration receives the shared record itself and not a copy with
        // another address.
        TypeInfo* destination;
        const char* name;
    } types[] = {
        { 100000, &Int, "int" },
        { 100001, &Bool, "bool" },
        { 100002, &Float, "float" },
        { 100003, &MonoObject, "MonoObject" },
        { 100004, &Collision, "Collision" },
        { 100005, &Vector3f, "Vector3f" },
        { 100006, &RootMotionData, "RootMotionData" },
        { 100007, &Collision2D, "Collision2D" },
        { 100008, &AudioMixerLiveUpdateFloat, "AudioMixerLiveUpdateFloat" },
        { 100009, &AudioMixerLiveUpdateBool, "AudioMixerLiveUpdateBool" },
        { 100010, &Polygon2D, "Polygon2D" },
        { 100011, &Void, "void" },
    };
    // Each row has its own id and record; a new type needs an unused id as well as its declaration
    // in the header.
    for (const auto& type : types)
        RegisterPseudoType(type.id, *type.destination, type.name, "");
}
