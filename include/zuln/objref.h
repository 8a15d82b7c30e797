// The C++ binding of interface references, weak references and monitors:
// zuln::Interface<I> and zuln::Weak<I> hold exactly the pointer a variable
// of the interface type holds, and every operation is the run-time's own
// (_IntfCopy, _IntfClear, _IntfCast, _IntfWeakCopy, _IntfWeakClear), so
// var() can be passed wherever the run-time expects such a variable.
// zuln::MonitorLock enters an object's monitor for the length of a scope.
//
// I describes an interface: its identifier and its method table,
//   struct IGreeter {
//     static constexpr System::TGUID IID = {...};
//     struct VTable {
//       System::IInterfaceVTable base;   // QueryInterface, _AddRef, _Release
//       int32_t(ZULN_CALL* Greet)(void* Self);
//     };
//   };
// and intf->Greet(intf.get()) reads as intf.vtable()->Greet(intf.get()).
//
// A Weak<I> is registered by its address: it must stay where it was made
// (copies and moves register the new object; never copy one bytewise).
#pragma once

#include "interfaces.h"
#include "monitors.h"
#include "weakrefs.h"

namespace zuln {

struct IInterface {
  static constexpr System::TGUID IID = System::IInterfaceGUID;
  using VTable = System::IInterfaceVTable;
};

template <class I = IInterface>
class Interface {
 public:
  Interface() = default;
  Interface(const Interface& other) { System::_IntfCopy(p_, other.p_); }
  Interface(Interface&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ~Interface() {
    if (p_ != nullptr) System::_IntfClear(p_);
  }
  Interface& operator=(const Interface& other) {
    System::_IntfCopy(p_, other.p_);
    return *this;
  }
  Interface& operator=(Interface&& other) noexcept {
    void* t = other.p_;
    other.p_ = p_;
    p_ = t;
    return *this;
  }

  // The interface I of an object (counted), or an empty reference.
  static Interface of(void* object) {
    Interface r;
    if (object != nullptr) System::TObject_GetInterface(object, I::IID, r.p_);
    return r;
  }
  // Takes over a reference that is already counted for this variable.
  static Interface adopt(void* counted) {
    Interface r;
    r.p_ = counted;
    return r;
  }
  // The same object as J (QueryInterface); a failure ends with
  // reIntfCastError, as the language's "as" does.
  template <class J>
  Interface<J> as() const {
    Interface<J> r;
    System::_IntfCast(r.var(), p_, J::IID);
    return r;
  }
  // The object behind the reference (nil for another object model's).
  void* object() const {
    return p_ == nullptr ? nullptr : System::_SafeIntfAsClass(p_, &System::TObject);
  }

  void reset() { System::_IntfClear(p_); }
  void*& var() { return p_; }
  void* get() const { return p_; }
  const typename I::VTable* vtable() const {
    return *static_cast<const typename I::VTable* const*>(p_);
  }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const Interface& other) const { return p_ == other.p_; }

 private:
  void* p_ = nullptr;
};

template <class I = IInterface>
class Weak {
 public:
  Weak() = default;
  Weak(const Interface<I>& target) { System::_IntfWeakCopy(p_, target.get()); }
  Weak(const Weak& other) { System::_IntfWeakCopy(p_, other.p_); }
  ~Weak() { System::_IntfWeakClear(p_); }
  Weak& operator=(const Interface<I>& target) {
    System::_IntfWeakCopy(p_, target.get());
    return *this;
  }
  Weak& operator=(const Weak& other) {
    System::_IntfWeakCopy(p_, other.p_);
    return *this;
  }

  // A counted reference while the target lives, else an empty one.
  Interface<I> lock() const {
    Interface<I> r;
    System::_IntfCopy(r.var(), p_);
    return r;
  }
  void reset() { System::_IntfWeakClear(p_); }
  bool expired() const { return p_ == nullptr; }
  void*& var() { return p_; }
  void* get() const { return p_; }

 private:
  void* p_ = nullptr;
};

// Holds object's monitor from construction to destruction.
class MonitorLock {
 public:
  explicit MonitorLock(void* object) : object_(object) { System::TMonitor_Enter(object_); }
  ~MonitorLock() { System::TMonitor_Exit(object_); }
  MonitorLock(const MonitorLock&) = delete;
  MonitorLock& operator=(const MonitorLock&) = delete;

  // Wait on this object's queue (or another's, lock still this one);
  // false after Timeout ms. The lock is held again when these return.
  bool wait(uint32_t timeout = INFINITE) { return System::TMonitor_Wait(object_, timeout); }
  bool wait_on(void* queue, uint32_t timeout = INFINITE) {
    return System::TMonitor_Wait(queue, object_, timeout);
  }
  void pulse() { System::TMonitor_Pulse(object_); }
  void pulse_all() { System::TMonitor_PulseAll(object_); }

 private:
  void* object_;
};

}  // namespace zuln
