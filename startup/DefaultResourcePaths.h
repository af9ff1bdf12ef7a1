#pragma once

// Points the persistent manager's requests for the built-in resource files at
// the player's copies: the default resources under the application folder's
// "Data", the extra built-ins under "Resources".
void RegisterDefaultResourcePaths(const char* applicationFolder);
