/*
 * Keeps one table of billboard shader property names and registers a start-up record that fills
 * it.
 */
#include "rendering/renderers/BillboardShaderNames.h"

#include "core/utilities/InitializeAndCleanup.h"

namespace
{
    BillboardShaderNames g_Names;

    // The property name table initialises at order 0.
    AutoInitializeAndCleanup g_BillboardNamesRecord([](void*) { InitializeBillboardShaderNames(); }, nullptr, 1);
}

// Returns the same object on each call, so a reference taken before start-up shows the names once
// they are filled.
const BillboardShaderNames& GetBillboardShaderNames() { return g_Names; }

void InitializeBillboardShaderNames()
{
    g_Names.normal.Init("zeroza_BillboardNormal");
    g_Names.tangent.Init("zeroza_BillboardTangent");
    g_Names.cameraParams.Init("zeroza_BillboardCameraParams");
    g_Names.info.Init("zeroza_BillboardInfo");
    g_Names.size.Init("zeroza_BillboardSize");
    g_Names.imageTexCoords.Init("zeroza_BillboardImageTexCoords");
}
