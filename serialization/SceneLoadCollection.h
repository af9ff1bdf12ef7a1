#pragma once

// Engine step after a scene load (the modules' reset): one full managed
// collection, so what the previous scene held becomes free memory before the
// new scene starts allocating.
void CollectManagedGarbageAfterSceneLoad();
