#include "fqt/keywords.hpp"

#include "fqt/call.hpp"

namespace fqt {

Ref function_str(PyObject* callable) {
  Ref qualname_key = new_str("__qualname__");
  Ref qualname = getattr_optional(callable, qualname_key.get());
  if (!qualname) return str_of(callable);
  Ref module_key = new_str("__module__");
  Ref module = getattr_optional(callable, module_key.get());
  if (module && module.get() != Py_None) {
    Ref builtins = new_str("builtins");
    if (check_status(PyObject_RichCompareBool(module.get(), builtins.get(), Py_NE))) {
      return check(PyUnicode_FromFormat("%S.%S()", module.get(), qualname.get()));
    }
  }
  return check(PyUnicode_FromFormat("%S()", qualname.get()));
}

Ref star_star_keywords(PyObject* callable, PyObject* mapping, std::initializer_list<PyObject*> given) {
  Ref copy = new_dict();
  if (PyDict_Merge(copy.get(), mapping, 1) < 0) {
    // A missing keys() means it is no mapping at all.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_py();
    PyErr_Clear();
    Ref name = function_str(callable);
    raise_format(PyExc_TypeError, "%U argument after ** must be a mapping, not %.200s", name.get(),
                 Py_TYPE(mapping)->tp_name);
  }
  // The interpreter merges the mapping into the keywords already given and stops at the first
  // repeated one in the mapping's own order (which the copy keeps); non-text keys come after.
  Ref given_names = new_dict();
  for (PyObject* key : given) dict_set(given_names.get(), key, Py_None);
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(copy.get(), &pos, &key, &value)) {
    if (dict_get(given_names.get(), key)) {
      Ref name = function_str(callable);
      raise_format(PyExc_TypeError, "%U got multiple values for keyword argument '%S'", name.get(), key);
    }
  }
  pos = 0;
  while (PyDict_Next(copy.get(), &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) raise(PyExc_TypeError, "keywords must be strings");
  }
  return copy;
}

}  // namespace fqt
