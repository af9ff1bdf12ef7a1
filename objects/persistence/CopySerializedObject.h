#pragma once

#include <cstdint>

class Object;

// Copies the serialized state of `source` into `destination` (same class),
// then checks and awakes the destination. Logs "Source and Destination Types
// do not match" and copies nothing when the classes differ. `transferFlags`
// go to both passes (a clone passes kTransferForClone).
void CopySerializedObject(Object& source, Object& destination, uint32_t transferFlags = 0);
