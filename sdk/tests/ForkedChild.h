#pragma once
// A forked child of a threaded process has the memory of the parent's threads
// but not the threads: the leak check can neither stop nor scan them, and
// reports what only they, or the parent's objects the child lets go, still
// point to. A test's forked child calls this first to leave leak checks to
// the parent.
void LeaveLeakChecksToTheParent();
