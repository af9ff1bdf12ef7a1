#pragma once
// The call kit's counted references: any object with addRef and release.

#include <cstddef>
#include <utility>

namespace rtckit
{
template<class T>
class RefPtr
{
public:
    RefPtr() = default;
    RefPtr(std::nullptr_t) {}
    // Takes a new reference.
    RefPtr(T* object) : object_(object)
    {
        if (object_ != nullptr)
            object_->addRef();
    }
    RefPtr(const RefPtr& other) : RefPtr(other.object_) {}
    template<class U>
    RefPtr(const RefPtr<U>& other) : RefPtr(other.get())
    {
    }
    RefPtr(RefPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ~RefPtr() { reset(); }

    RefPtr& operator=(RefPtr other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }

    void reset()
    {
        if (T* object = std::exchange(object_, nullptr))
            object->release();
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    bool operator==(std::nullptr_t) const { return object_ == nullptr; }

private:
    T* object_ = nullptr;
};

// A counted object whose creator holds the first reference.
template<class T, class... Args>
RefPtr<T> makeRef(Args&&... args)
{
    return RefPtr<T>(new T(std::forward<Args>(args)...));
}
}  // namespace rtckit
