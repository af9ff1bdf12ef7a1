#pragma once

class BuiltinResourceManager;

// Registers every resource the default resources file's table names, under
// its resource name, the stored class and path id of its object (once per
// registry: a registry that already holds registrations is left as it is).
// False when the file is missing (logged as a message), cannot be read (the
// persistent manager's error) or its table is malformed (logged as an error;
// nothing is registered).
bool RegisterDefaultResourcesFromFile(BuiltinResourceManager& registry);

// Graphics start-up: registers the process registry from the file, maps it and
// points the graphics' builtin-resource slot at it.
void LoadBuiltinResources();
// Graphics shutdown: destroys the loaded resources and empties the slot.
void UnloadBuiltinResources();
