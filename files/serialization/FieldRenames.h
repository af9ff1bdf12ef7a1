#pragma once

// Lets the type-checked read fill field `newName` of class `className` from data
// stored under `oldName`. Meant for start-up; several old names may map to one field.
void RegisterFieldRename(const char* className, const char* oldName, const char* newName);

// Calls `visit` for each old name registered for (className, newName), in byte order;
// stops when it returns true and answers whether one did.
bool VisitFieldRenames(const char* className, const char* newName, bool (*visit)(const char* oldName, void* context), void* context);

void ClearFieldRenames();
