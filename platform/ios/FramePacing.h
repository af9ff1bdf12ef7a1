#pragma once
// The display link's side of Metal frame pacing.

// On every repaint, on resign active and after a surface rebuild: with the
// Metal device, stamps the tick on the engine clock and frees one frame slot.
void FramePacingTick();
