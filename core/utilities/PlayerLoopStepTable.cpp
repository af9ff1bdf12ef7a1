/*
 * Holds the single zero-initialised table that gPlayerLoopStepTable refers to.
 */
#include "core/utilities/PlayerLoopStepTable.h"

PlayerLoopStepTable gPlayerLoopStepTable;
