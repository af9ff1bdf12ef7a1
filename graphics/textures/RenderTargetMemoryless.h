#pragma once

struct RenderTargetSetup;

// Memoryless surfaces keep no contents: loads become don't-care and stores
// become resolves or don't-care, with a warning logged the first time each
// kind of correction happens.
void ValidateMemorylessActions(RenderTargetSetup& setup);
