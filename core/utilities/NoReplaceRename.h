#pragma once

// Renames a path to a name nothing holds, never over what another writer puts
// there meanwhile (a dangling link included). Answers false with errno set;
// EEXIST when the name is taken.
bool RenameWithoutReplacing(const char* from, const char* to);
