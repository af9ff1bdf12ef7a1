#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "objects/gameobjects/GameObject.h"

// Calls `read` on this thread, over and over, while another thread makes and
// destroys enough objects to grow the id table past its buckets and shrink it
// back, twice. Returns how many times `read` ran.
inline int ReadWhileAnotherThreadChurnsTheIDTable(const std::function<void()>& read)
{
    std::atomic<bool> done{false};
    std::thread churn([&] {
        std::vector<Object*> made;
        for (int round = 0; round < 2; ++round)
        {
            for (int i = 0; i < 50000; ++i)
            {
                made.push_back(Object::CreateOfType(GameObject::GetTypeInfo(), &GameObject::GetTypeInfo(), 0, MemLabelId::BaseObject,
                                                    kCreateObjectDefault));
            }
            for (Object* object : made)
                Object::DestroyAndUnregister(object);
            made.clear();
        }
        done = true;
    });
    int reads = 0;
    while (!done.load())
    {
        read();
        ++reads;
    }
    churn.join();
    return reads;
}
