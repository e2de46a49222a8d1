// A holder for process-wide state that is made on first use and never destroyed: a host may
// call in from its exit handlers or global destructors, or end the process while another of
// its threads is inside a call, and neither may meet a destroyed object. What the object
// holds stays reachable from static storage, so a leak check counts nothing as lost.
//   static platform::NoDestructor<Thing> thing(arguments);
//   thing->Use();
#pragma once

#include <new>
#include <utility>

namespace platform {

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  // Trivial, so that a static holder registers nothing to run at exit.
  ~NoDestructor() = default;

  T& operator*() { return *get(); }
  const T& operator*() const { return *get(); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform
