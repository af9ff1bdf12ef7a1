#pragma once

class BuiltinResourceManager;

// Registers every named object of the default resources file under its name,
// stored class and path id (once per registry: a registry that already holds
// registrations is left as it is). False when the file is missing (logged as a
// message) or cannot be read (the persistent manager's error).
bool RegisterDefaultResourcesFromFile(BuiltinResourceManager& registry);

// Graphics start-up: registers the process registry from the file, maps it and
// points the graphics' builtin-resource slot at it.
void LoadBuiltinResources();
// Graphics shutdown: destroys the loaded resources and empties the slot.
void UnloadBuiltinResources();
