#pragma once

#include "graphics/shaders/FastPropertyName.h"

// The shader property names of billboard drawing, interned once at start-up
// after the property name table.
struct BillboardShaderNames
{
    FastPropertyName normal;         // "zeroza_BillboardNormal"
    FastPropertyName tangent;        // "zeroza_BillboardTangent"
    FastPropertyName cameraParams;   // "zeroza_BillboardCameraParams"
    FastPropertyName info;           // "zeroza_BillboardInfo"
    FastPropertyName size;           // "zeroza_BillboardSize"
    FastPropertyName imageTexCoords; // "zeroza_BillboardImageTexCoords"
};

// Uninitialised names until InitializeBillboardShaderNames has run.
const BillboardShaderNames& GetBillboardShaderNames();
// The start-up step (its record runs it after the name table).
void InitializeBillboardShaderNames();
