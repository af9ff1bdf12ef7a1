#pragma once

// Sends the core file utilities' paths that a mounted handler owns ("mem:/",
// archives) through the file system; the local disk keeps all other paths.
// Mounting a handler installs it.
void InstallMountedFileStorage();
