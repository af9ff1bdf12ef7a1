/*
 * Writes a device description as a compact JSON object and registers the device with the input
 * back end under that text.
 */
#include "serialization/InputDeviceDescription.h"

#include "scripting/input/NativeInputBackend.h"
#include "serialization/JsonTransferWriter.h"

void WriteInputDeviceDescriptionJson(const InputDeviceDescription& description, core::string& json)
{
    JsonTransferWriter writer(0);
    // Members appear in the order of these calls. With flags 0 nothing is skipped, so an unset
    // string is still written, as "".
    writer.TransferString(description.interfaceName, "interface", 0);
    writer.TransferString(description.type, "type", 0);
    writer.TransferString(description.product, "product", 0);
    writer.TransferString(description.manufacturer, "manufacturer", 0);
    writer.TransferString(description.serial, "serial", 0);
    writer.TransferString(description.version, "version", 0);
    if (!description.capabilities.empty())
        writer.TransferString(description.capabilities, "capabilities", 0);
    writer.OutputToString(json, 0);
}

int32_t RegisterInputDeviceWithDescription(const InputDeviceDescription& description, InputDeviceCallbacks* callbacks)
{
    InputDeviceRegistration registration;
    // The back end receives the description only as JSON, so the text must be filled in before
    // registering.
    WriteInputDeviceDescriptionJson(description, registration.description);
    registration.callbacks = callbacks;
    return GetNativeInputBackend().RegisterInputDevice(registration);
}
