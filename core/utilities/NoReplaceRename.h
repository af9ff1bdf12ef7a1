#pragma once

// Renames a path to a name nothing holds (a dangling link counts as held).
// Where the storage can refuse a taken name itself, nothing another writer puts
// there meanwhile is replaced; for folders, and on storage with neither the
// no-replace rename nor hard links, the name is looked at and then renamed.
// Answers false with errno set; EEXIST when the name is taken.
bool RenameWithoutReplacing(const char* from, const char* to);
