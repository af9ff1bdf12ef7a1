#pragma once

// The double a decimal text spells, read as the platform reads numbers: '.' is
// the decimal point whatever locale the host process set. Correctly rounded;
// 0 when the text starts with no number.
double ReadCLocaleDouble(const char* text);
