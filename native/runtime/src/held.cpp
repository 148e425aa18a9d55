#include "fqt/held.hpp"

#include "fqt/coroutine.hpp"

namespace fqt {

FrameSlot::FrameSlot(const CallArgs& a) noexcept : frame_(a.frame) {
  // Outside a coroutine body there is no frame to register with, and nothing to hide from the GC.
  if (!frame_) return;
  next_ = frame_->slots_;
  if (next_) next_->prev_ = this;
  frame_->slots_ = this;
}

FrameSlot::~FrameSlot() {
  if (!frame_) return;
  if (prev_) {
    prev_->next_ = next_;
  } else {
    frame_->slots_ = next_;
  }
  if (next_) next_->prev_ = prev_;
}

int Held::traverse(visitproc visit, void* arg) const {
  Py_VISIT(ref_.get());
  return 0;
}

int HeldIter::traverse(visitproc visit, void* arg) const { return it_.traverse(visit, arg); }

int CoroPromise::traverse(visitproc visit, void* arg) const {
  Py_VISIT(delegate.get());
  Py_VISIT(yielded.get());
  Py_VISIT(resume_value.get());
  Py_VISIT(resume_error.get());
  for (const FrameSlot* slot = slots_; slot; slot = slot->next_) {
    if (int rc = slot->traverse(visit, arg)) return rc;
  }
  return 0;
}

}  // namespace fqt
