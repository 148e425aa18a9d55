// The one place where the module turns a caught error into its own.
#include "raskol.hpp"

namespace raskol {

using fqt::PyException;
using fqt::Ref;

void rethrow_wrapped(PyObject* type, const char* prefix) {
  PyException caught = fqt::capture_current();
  // An interrupt, an exit request or a cancellation passes as it is.
  if (!caught.is_ordinary()) throw std::move(caught);
  // An error of str() itself is what the caller gets, again with the caught error as context.
  fqt::raise_while_handling(caught, [&] {
    Ref reason = fqt::str_of(caught.value());
    Ref message = fqt::check(PyUnicode_FromFormat("%s%U", prefix, reason.get()));
    return fqt::check(PyObject_CallOneArg(type, message.get()));
  });
}

}  // namespace raskol
