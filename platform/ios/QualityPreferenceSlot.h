#pragma once
// The quality level a player chooses is kept in its preferences. Filled as the
// player prepares, so a tool that starts only the engine writes no preference
// file; emptied at the engine's clean-up while still this one.

void FillQualityPreferenceSlot();
