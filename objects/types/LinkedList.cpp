/*
 * Defines the chain of open list cursors, which starts empty on each thread.
 */
#include "objects/types/LinkedList.h"

constinit thread_local ListCursor* t_OpenListCursors = nullptr;
