/*
 * Binds the arguments of a vectorcall to the parameter slots of a native function and words the
 * errors. bind stores positional values, then keywords, then defaults, and type-checks the slots
 * only once all are filled. Its slots are borrowed pointers, either into the caller's arguments or
 * into the defaults tuple that out.defaults keeps alive.
 */
#include "fqt/args.hpp"

#include <cstring>

#include "fqt/call.hpp"

namespace fqt {

namespace {

// Compares by text, one parameter at a time, and gives -1 when none matches. key must already be
// known to be a str, which bind checks first.
int find_param(const Signature& sig, PyObject* key) {
  for (int i = 0; i < sig.count; ++i) {
    if (PyUnicode_CompareWithASCIIString(key, sig.params[i].name) == 0) return i;
  }
  return -1;
}

// With three parameters, one default and five values given, the text reads "takes from 2 to 3
// positional arguments but 5 were given".
[[noreturn]] void too_many_positional(const Signature& sig, PyObject* qualname, Py_ssize_t ndefaults,
                                      std::size_t given) {
  Ref range;
  bool plural;
  if (ndefaults) {
    range = check(PyUnicode_FromFormat("from %d to %d", sig.count - static_cast<int>(ndefaults), sig.count));
    plural = true;
  } else {
    range = check(PyUnicode_FromFormat("%d", sig.count));
    plural = sig.count != 1;
  }
  raise_format(PyExc_TypeError, "%U() takes %U positional argument%s but %zd %s given", qualname, range.get(),
               plural ? "s" : "", static_cast<Py_ssize_t>(given), given == 1 ? "was" : "were");
}

// A slot that is still null marks a missing parameter, so this must run after the defaults are
// filled in and with at least one slot null.
[[noreturn]] void missing_arguments(const Signature& sig, PyObject* qualname, const Bound& out) {
  Ref names = new_list();
  for (int i = 0; i < sig.count; ++i) {
    if (!out.slots[i]) {
      Ref quoted = check(PyUnicode_FromFormat("'%s'", sig.params[i].name));
      list_append(names.get(), quoted.get());
    }
  }
  const Py_ssize_t n = PyList_GET_SIZE(names.get());
  Ref text;
  if (n == 1) {
    text = Ref::borrow(PyList_GET_ITEM(names.get(), 0));
  } else {
    // 'a' and 'b' / 'a', 'b', and 'c'
    Ref last = Ref::borrow(PyList_GET_ITEM(names.get(), n - 1));
    // Cutting the last name off the list lets the join cover only the names before it; `last`
    // holds its own reference, since the list drops its one here.
    check_status(PyList_SetSlice(names.get(), n - 1, n, nullptr));
    Ref sep = new_str(", ");
    Ref head = check(PyUnicode_Join(sep.get(), names.get()));
    text = check(PyUnicode_FromFormat(n == 2 ? "%U and %U" : "%U, and %U", head.get(), last.get()));
  }
  raise_format(PyExc_TypeError, "%U() missing %i required positional argument%s: %U", qualname,
               static_cast<int>(n), n == 1 ? "" : "s", text.get());
}

}  // namespace

void raise_incorrect_type(const char* param, const char* expected, PyObject* value) {
  Ref type_name = check(PyType_GetName(Py_TYPE(value)));
  raise_format(PyExc_TypeError, "Argument '%s' has incorrect type (expected %s, got %U)", param, expected,
               type_name.get());
}

void bind(const Signature& sig, const BindTarget& target, PyObject* const* args, std::size_t nargs,
          PyObject* kwnames, Bound& out) {
  // The name as it is when an error is worded, owned while the message is made.
  auto qualname = [&] { return Ref::borrow(*target.qualname); };
  // Null means "not given" to the keyword, default and missing steps below, so every slot is
  // cleared first.
  for (int i = 0; i < sig.count; ++i) out.slots[i] = nullptr;
  // Surplus positional values are not stored, which keeps the writes within sig.count; they are
  // reported after the keywords.
  const std::size_t npositional = nargs < static_cast<std::size_t>(sig.count) ? nargs : sig.count;
  for (std::size_t i = 0; i < npositional; ++i) out.slots[i] = args[i];
  if (sig.var_keyword) out.kwargs = new_dict();

  // Keywords first, then the count of positional arguments, as the interpreter does.
  if (kwnames) {
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      // Keyword values follow the positional ones: with nargs 2, the second keyword's value is
      // args[3].
      PyObject* value = args[nargs + k];
      if (!PyUnicode_Check(key)) {
        raise_format(PyExc_TypeError, "%U() keywords must be strings", qualname().get());
      }
      const int i = find_param(sig, key);
      if (i < 0) {
        if (!sig.var_keyword) {
          raise_format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", qualname().get(), key);
        }
        // May run the key's __hash__ and __eq__, which may replace anything of the function.
        dict_set(out.kwargs.get(), key, value);
        continue;
      }
      if (out.slots[i]) {
        raise_format(PyExc_TypeError, "%U() got multiple values for argument '%S'", qualname().get(), key);
      }
      out.slots[i] = value;
    }
  }

  // Read only after the keyword loop, because code run by dict_set may replace the defaults.
  out.defaults = Ref::borrow(*target.defaults);
  PyObject* defaults = out.defaults.get();
  const Py_ssize_t ndefaults = (defaults && PyTuple_Check(defaults)) ? PyTuple_GET_SIZE(defaults) : 0;
  if (nargs > static_cast<std::size_t>(sig.count)) too_many_positional(sig, qualname().get(), ndefaults, nargs);

  bool missing = false;
  // More defaults than parameters: the last ones count, as for a Python function.
  const int first_default = sig.count - static_cast<int>(ndefaults);
  for (int i = 0; i < sig.count; ++i) {
    if (out.slots[i]) continue;
    if (i >= first_default) {
      // With three parameters and two defaults, first_default is 1 and parameter 2 takes item 1.
      // With four defaults it is -1, so parameter 0 takes item 1 and item 0 is unused.
      out.slots[i] = PyTuple_GET_ITEM(defaults, i - first_default);
    } else {
      missing = true;
    }
  }
  if (missing) missing_arguments(sig, qualname().get(), out);

  // Defaults are checked like passed values, and a missing argument is reported before a wrong
  // type.
  for (int i = 0; i < sig.count; ++i) {
    const Param& p = sig.params[i];
    check_exact(p.name, p.check, p.none_ok, out.slots[i]);
  }
}

}  // namespace fqt
