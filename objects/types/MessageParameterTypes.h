/*
 * Declares the shared type records that messages name as their parameter type.
 */
#pragma once

#include "objects/types/TypeInfo.h"

// Value types that engine messages carry, registered as pseudo types.
namespace MessageParameterType
{
    // Use the address of these records, not a copy: a copied record would fail the registry's
    // parameter type comparison.
    extern TypeInfo Int;
    extern TypeInfo Bool;
    extern TypeInfo Float;
    extern TypeInfo MonoObject;
    extern TypeInfo Collision;
    extern TypeInfo Vector3f;
    extern TypeInfo RootMotionData;
    extern TypeInfo Collision2D;
    extern TypeInfo AudioMixerLiveUpdateFloat;
    extern TypeInfo AudioMixerLiveUpdateBool;
    extern TypeInfo Polygon2D;
    extern TypeInfo Void;
}

void RegisterMessageParameterTypes();
