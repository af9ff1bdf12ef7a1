#pragma once

#include "core/strings/String.h"

// The player's folders.
// The data folder: "Data" in the application's contents folder.
core::string GetDataPath();
// Files shipped as they are: "Raw" in the data folder.
core::string GetStreamingAssetsPath();
// The application's documents folder, kept across runs.
core::string GetPersistentDataPath();
// The application's caches folder, which the system may empty.
core::string GetTemporaryCachePath();
