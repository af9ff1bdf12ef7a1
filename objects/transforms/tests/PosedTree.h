#pragma once

class GameObject;

// root → arm → hand and root → leg, with poses that are not the identity, so that
// the Transforms' stored links and poses all have something to check or mutate.
struct PosedTree
{
    GameObject* root;
    GameObject* arm;
    GameObject* hand;
    GameObject* leg;
};

PosedTree MakePosedTree();
