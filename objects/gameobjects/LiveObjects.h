#pragma once

#include <cstdint>

class GameObject;
class Object;

// The object of an id while it is in memory. Never loads: an object destroyed
// or unloaded meanwhile stays gone rather than being read back from its file.
Object* FindLiveObject(int32_t id);
GameObject* FindLiveGameObject(int32_t id);
