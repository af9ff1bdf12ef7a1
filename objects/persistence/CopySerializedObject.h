#pragma once

class Object;

// Copies the serialized state of `source` into `destination` (same class),
// then checks and awakes the destination. Logs "Source and Destination Types
// do not match" and copies nothing when the classes differ.
void CopySerializedObject(Object& source, Object& destination);
