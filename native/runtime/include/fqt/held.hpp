// Python objects that a coroutine body keeps across a `co_await`.
//
// A plain `Ref` local of a suspended C++ frame is invisible to the cyclic garbage collector: a
// cycle through it (the object refers back to the coroutine) would never be collected. Such a
// local is declared as `Held` (or `HeldIter` for a loop over an iterable), which registers it
// with the frame of the coroutine: the coroutine's tp_traverse visits it, and clearing the
// coroutine destroys the frame and so releases it.
//
//   Coro body(CallArgs a) {
//     fqt::Held last(a, Ref::borrow(Py_None));
//     for (...) last = co_await something;
//     co_return last.take();
//   }
//
// Only coroutine bodies have a frame (`CallArgs::frame`); slots are neither copied nor moved.
#pragma once

#include "fqt/call.hpp"
#include "fqt/function.hpp"

namespace fqt {

// A registration with the frame, made and dropped with the object that derives from it.
class FrameSlot {
 public:
  FrameSlot(const FrameSlot&) = delete;
  FrameSlot& operator=(const FrameSlot&) = delete;

  // Visits the Python objects this slot owns (tp_traverse of the coroutine).
  virtual int traverse(visitproc visit, void* arg) const = 0;

 protected:
  explicit FrameSlot(const CallArgs& a) noexcept;
  ~FrameSlot();

 private:
  friend class CoroPromise;
  CoroPromise* frame_;
  FrameSlot* prev_ = nullptr;
  FrameSlot* next_ = nullptr;
};

// One Python object owned by the frame.
class Held final : public FrameSlot {
 public:
  explicit Held(const CallArgs& a, Ref value = Ref()) noexcept : FrameSlot(a), ref_(std::move(value)) {}

  Held& operator=(Ref value) noexcept {
    ref_ = std::move(value);  // the old object is released after the new one is in place
    return *this;
  }
  PyObject* get() const noexcept { return ref_.get(); }
  Ref take() noexcept { return std::move(ref_); }
  Ref copy() const noexcept { return ref_.copy(); }
  explicit operator bool() const noexcept { return static_cast<bool>(ref_); }

  int traverse(visitproc visit, void* arg) const override;

 private:
  Ref ref_;
};

// `for item in iterable:` whose iteration state is owned by the frame.
class HeldIter final : public FrameSlot {
 public:
  HeldIter(const CallArgs& a, PyObject* iterable) : FrameSlot(a), it_(iterable) {}
  Ref next() { return it_.next(); }

  int traverse(visitproc visit, void* arg) const override;

 private:
  Iter it_;
};

}  // namespace fqt
