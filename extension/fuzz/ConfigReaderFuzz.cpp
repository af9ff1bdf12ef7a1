#include <cstddef>
#include <cstdint>
#include <string>

#include "extension/material/ConfigDocument.h"
#include "extension/material/MaterialFiles.h"

// Material files come from folders the host names: any bytes must read
// without a crash, however deep or broken their nesting.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ConfigNode root = parseDocument(text);
    const MaterialInfo material = readMaterialInfo(root);
    readDressConfig(root);
    readFaceShapeConfig(root);
    for (const ViewConfig& view : material.scene.views)
        buildAddSceneView(view, 1);
    return 0;
}
