// The one place where the module turns a caught error into its own; kept apart so that it can
// move onto the runtime layer's helper for raising inside a handler unchanged.
#include "raskol.hpp"

namespace raskol {

using fqt::PyException;
using fqt::Ref;

void rethrow_wrapped(PyObject* type, const char* prefix) {
  PyException caught = fqt::capture_current();
  // An interrupt, an exit request or a cancellation passes as it is.
  if (!caught.is_ordinary()) throw std::move(caught);
  Ref exc;
  try {
    Ref reason = fqt::str_of(caught.value());
    Ref message = fqt::check(PyUnicode_FromFormat("%s%U", prefix, reason.get()));
    exc = fqt::check(PyObject_CallOneArg(type, message.get()));
  } catch (PyException& e) {
    // An error of str() itself is what the caller gets, again with the caught error as context.
    fqt::chain_context(e.value(), caught.value());
    throw;
  }
  fqt::chain_context(exc.get(), caught.value());
  throw PyException(std::move(exc));
}

}  // namespace raskol
