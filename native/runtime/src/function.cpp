/*
 * Defines the Python type under which natively implemented functions appear, with the call
 * behaviour and the usual attributes of a Python function. make_function builds an object from a
 * FunctionDef and add_function also publishes it in the module's globals; both need the function
 * type that init_runtime stores in the module state. A call enters at fn_vectorcall, which binds
 * the arguments against the definition's signature and the object's current defaults, then either
 * runs the implementation or wraps it in a coroutine. The attribute setters write the same fields
 * that calls and get_signature read, so an assignment to `__defaults__` affects the next call.
 */
#include "fqt/function.hpp"

#include <structmember.h>

#include "fqt/call.hpp"
#include "fqt/coroutine.hpp"

namespace fqt {

namespace {

// The object fields are owned references, while `def` is a plain pointer that must outlive the
// function. After make_function, absent values are held as None, which lets the getters return
// them without a null check; only `annotations`, `dict` and `weakreflist` start out null.
struct FunctionObject {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  const FunctionDef* def;
  PyObject* module;
  PyObject* name;
  PyObject* qualname;
  PyObject* doc;
  PyObject* module_name;
  PyObject* defaults;     // tuple or None
  PyObject* kwdefaults;   // dict or None
  PyObject* annotations;  // dict, made on first use
  PyObject* dict;
  PyObject* weakreflist;
};

FunctionObject* as_fn(PyObject* self) { return reinterpret_cast<FunctionObject*>(self); }

// Keyword values follow the positional ones in `args`, with their names in `kwnames`, as the
// vectorcall protocol lays down.
PyObject* fn_vectorcall(PyObject* self, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  FunctionObject* f = as_fn(self);
  return boundary([&]() -> PyObject* {
    const FunctionDef* def = f->def;
    // `bound` owns the defaults it hands out until the call returns (the impl may run Python
    // code that replaces `__defaults__`); the caller owns the arguments.
    Bound bound;
    // The addresses of the two fields are passed, not their values. PyVectorcall_NARGS strips the
    // flag bit that callers may set in `nargsf`, so the raw value is no usable count.
    bind(def->sig, BindTarget{&f->qualname, &f->defaults}, args, PyVectorcall_NARGS(nargsf), kwnames, bound);
    if (def->coro) {
      // The coroutine owns its arguments for as long as its frame may use them.
      const int n = def->sig.count;
      // The parameters fill tuple positions 0 to n-1 and the keyword dict, if declared, comes
      // last: two parameters plus `**kwargs` give a tuple of three with the dict at index 2.
      const bool has_kwargs = def->sig.var_keyword != nullptr;
      Ref tuple = check(PyTuple_New(n + (has_kwargs ? 1 : 0)));
      for (int i = 0; i < n; ++i) PyTuple_SET_ITEM(tuple.get(), i, Py_NewRef(bound.slots[i]));
      if (has_kwargs) PyTuple_SET_ITEM(tuple.get(), n, bound.kwargs.release());
      // Owned across the allocations ahead, which may collect garbage and so run a finalizer
      // that renames the function.
      Ref name = Ref::borrow(f->name);
      Ref qualname = Ref::borrow(f->qualname);
      Ref module = Ref::borrow(f->module);
      return make_coroutine(self, module.get(), def->coro, std::move(tuple), n, has_kwargs, name.get(),
                            qualname.get())
          .release();
    }
    // Held like the defaults: nothing the impl runs may free the module under it.
    Ref module = Ref::borrow(f->module);
    // The call record holds bare pointers into `bound` and `module`, so an implementation must not
    // keep them after it returns.
    CallArgs call{self, module.get(), runtime_state(module.get()), bound.slots, bound.kwargs.get()};
    return def->impl(call).release();
  });
}

// Access through a class passes no instance and gives the function itself; access through an
// instance gives a bound method that puts `obj` first among the arguments.
PyObject* fn_descr_get(PyObject* self, PyObject* obj, PyObject*) {
  if (!obj || obj == Py_None) return Py_NewRef(self);
  return PyMethod_New(self, obj);
}

// Instances of a heap type own a reference to it, so the type is visited too; otherwise a cycle
// running through it could not be collected. The weak reference list is not owned and is left out.
int fn_traverse(PyObject* self, visitproc visit, void* arg) {
  FunctionObject* f = as_fn(self);
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(f->module);
  Py_VISIT(f->name);
  Py_VISIT(f->qualname);
  Py_VISIT(f->doc);
  Py_VISIT(f->module_name);
  Py_VISIT(f->defaults);
  Py_VISIT(f->kwdefaults);
  Py_VISIT(f->annotations);
  Py_VISIT(f->dict);
  return 0;
}

// `name` and `qualname` stay until fn_dealloc, because repr and pickling use them unchecked and
// may still be reached on an object the collector has cleared.
int fn_clear(PyObject* self) {
  FunctionObject* f = as_fn(self);
  Py_CLEAR(f->module);
  Py_CLEAR(f->doc);
  Py_CLEAR(f->module_name);
  Py_CLEAR(f->defaults);
  Py_CLEAR(f->kwdefaults);
  Py_CLEAR(f->annotations);
  Py_CLEAR(f->dict);
  return 0;
}

void fn_dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  // Untracking comes first so that a collection started by the teardown below can't traverse a
  // half-cleared object.
  PyObject_GC_UnTrack(self);
  // Weak reference callbacks can run Python code, so they go before the fields are released.
  if (as_fn(self)->weakreflist) PyObject_ClearWeakRefs(self);
  fn_clear(self);
  Py_CLEAR(as_fn(self)->name);
  Py_CLEAR(as_fn(self)->qualname);
  tp->tp_free(self);
  // Gives back the instance's reference to its type. It must follow tp_free, which is read from
  // that type.
  Py_DECREF(tp);
}

PyObject* fn_repr(PyObject* self) {
  return PyUnicode_FromFormat("<function %U at %p>", as_fn(self)->qualname, self);
}

// Deleting the attribute arrives as a null value and is refused like a non-string; the old text
// then stays in place. Subclasses of str are accepted.
int set_text(PyObject** field, PyObject* value, const char* what) {
  if (!value || !PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
    return -1;
  }
  // The macro stores the new value before dropping the old one, so code run by the old value's
  // destructor finds a valid field.
  Py_XSETREF(*field, Py_NewRef(value));
  return 0;
}

PyObject* get_name(PyObject* self, void*) { return Py_NewRef(as_fn(self)->name); }
int set_name(PyObject* self, PyObject* v, void*) { return set_text(&as_fn(self)->name, v, "__name__"); }
PyObject* get_qualname(PyObject* self, void*) { return Py_NewRef(as_fn(self)->qualname); }
int set_qualname(PyObject* self, PyObject* v, void*) { return set_text(&as_fn(self)->qualname, v, "__qualname__"); }
PyObject* get_doc(PyObject* self, void*) { return Py_NewRef(as_fn(self)->doc); }
// Accepts an object of whatever type; deletion stores None, keeping the field non-null for
// get_doc.
int set_doc(PyObject* self, PyObject* v, void*) {
  Py_XSETREF(as_fn(self)->doc, Py_NewRef(v ? v : Py_None));
  return 0;
}
PyObject* get_module(PyObject* self, void*) { return Py_NewRef(as_fn(self)->module_name); }
// Changes just the reported name. The `module` field, which supplies the state and the globals, is
// unaffected.
int set_module(PyObject* self, PyObject* v, void*) {
  Py_XSETREF(as_fn(self)->module_name, Py_NewRef(v ? v : Py_None));
  return 0;
}
PyObject* get_defaults(PyObject* self, void*) { return Py_NewRef(as_fn(self)->defaults); }
// Deletion and None both mean no defaults. A call already under way keeps the values it has bound.
int set_defaults(PyObject* self, PyObject* v, void*) {
  if (!v) v = Py_None;
  if (v != Py_None && !PyTuple_Check(v)) {
    PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
    return -1;
  }
  Py_XSETREF(as_fn(self)->defaults, Py_NewRef(v));
  return 0;
}
PyObject* get_kwdefaults(PyObject* self, void*) { return Py_NewRef(as_fn(self)->kwdefaults); }
int set_kwdefaults(PyObject* self, PyObject* v, void*) {
  if (!v) v = Py_None;
  if (v != Py_None && !PyDict_Check(v)) {
    PyErr_SetString(PyExc_TypeError, "__kwdefaults__ must be set to a dict object");
    return -1;
  }
  Py_XSETREF(as_fn(self)->kwdefaults, Py_NewRef(v));
  return 0;
}

// Maps names to annotation texts, unevaluated, with the parameters in order and then "return".
// Parameters without an annotation get no entry, so `text: str, other` returning a tuple gives
// {"text": "str", "return": "tuple"}.
Ref build_annotations(const Signature& sig) {
  Ref ann = new_dict();
  for (int i = 0; i < sig.count; ++i) {
    if (!sig.params[i].annotation) continue;
    Ref text = new_str(sig.params[i].annotation);
    check_status(PyDict_SetItemString(ann.get(), sig.params[i].name, text.get()));
  }
  if (sig.return_annotation) {
    Ref text = new_str(sig.return_annotation);
    check_status(PyDict_SetItemString(ann.get(), "return", text.get()));
  }
  return ann;
}

PyObject* get_annotations(PyObject* self, void*) {
  return boundary([&]() -> PyObject* {
    FunctionObject* f = as_fn(self);
    // Built once and kept, so edits to the returned dict persist and show up in `__signature__`.
    // If building fails the field stays null and the next read tries again.
    if (!f->annotations) f->annotations = build_annotations(f->def->sig).release();
    return Py_NewRef(f->annotations);
  });
}
int set_annotations(PyObject* self, PyObject* v, void*) {
  if (!v) v = Py_None;
  if (v != Py_None && !PyDict_Check(v)) {
    PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
    return -1;
  }
  // None or deletion resets the field to null, so the next read rebuilds the dict from the
  // definition instead of returning None.
  Py_XSETREF(as_fn(self)->annotations, v == Py_None ? nullptr : Py_NewRef(v));
  return 0;
}

// inspect.signature reads __signature__; it is built from the current defaults and
// annotations, as inspect would build it for a Python function.
PyObject* get_signature(PyObject* self, void*) {
  return boundary([&]() -> PyObject* {
    FunctionObject* f = as_fn(self);
    const Signature& sig = f->def->sig;
    Ref inspect = import("inspect");
    Ref parameter = getattr(inspect.get(), "Parameter");
    Ref signature = getattr(inspect.get(), "Signature");
    Ref empty = getattr(parameter.get(), "empty");
    Ref pos_or_kw = getattr(parameter.get(), "POSITIONAL_OR_KEYWORD");
    Ref var_kw = getattr(parameter.get(), "VAR_KEYWORD");
    // The getter returns a new reference, or null with the Python error set, which the next line
    // turns into a C++ exception.
    Ref ann_dict = Ref::steal(get_annotations(self, nullptr));
    if (!ann_dict) throw_py();
    // Read once and owned: building each Parameter runs Python code that may replace them.
    Ref defaults = Ref::borrow(f->defaults);
    Ref s_default = new_str("default");
    Ref s_annotation = new_str("annotation");
    Ref s_return = new_str("return_annotation");
    const Py_ssize_t ndefaults = PyTuple_Check(defaults.get()) ? PyTuple_GET_SIZE(defaults.get()) : 0;
    // Defaults belong to the last parameters: with four parameters and two defaults this is 2, so
    // parameters 2 and 3 take items 0 and 1. With None there are no defaults and no index reaches
    // this limit.
    const int first_default = sig.count - static_cast<int>(ndefaults);
    Ref params = new_list();
    // Looks up the current annotation by name and falls back to Parameter.empty, the marker
    // inspect uses for "none given". The result is owned, since later Python code may change the
    // dict.
    auto annotation_of = [&](const char* name) -> Ref {
      Ref key = new_str(name);
      PyObject* a = dict_get(ann_dict.get(), key.get());
      return Ref::borrow(a ? a : empty.get());
    };
    for (int i = 0; i < sig.count; ++i) {
      Ref name = new_str(sig.params[i].name);
      Ref ann = annotation_of(sig.params[i].name);
      PyObject* dflt = i >= first_default ? PyTuple_GET_ITEM(defaults.get(), i - first_default) : empty.get();
      Ref p = Call().arg(name.get()).arg(pos_or_kw.get()).kw(s_default.get(), dflt).kw(s_annotation.get(), ann.get())
                  .call(parameter.get());
      list_append(params.get(), p.get());
    }
    // Appended last because inspect.Signature rejects a parameter placed after the `**kwargs` one.
    if (sig.var_keyword) {
      Ref name = new_str(sig.var_keyword);
      Ref p = call(parameter.get(), {name.get(), var_kw.get()});
      list_append(params.get(), p.get());
    }
    Ref ret = annotation_of("return");
    return Call().arg(params.get()).kw(s_return.get(), ret.get()).call(signature.get()).release();
  });
}

// The module's namespace, as a Python function's: the standard tools resolve the annotation texts
// in it (typing.get_type_hints, inspect.get_annotations(eval_str=True)).
PyObject* get_globals(PyObject* self, void*) { return Py_NewRef(runtime_state(as_fn(self)->module)->globals); }

// Pickled and copied by reference, as a Python function is: the text is a global name that
// pickle resolves through __module__ and checks to be this very object; copy returns it as is.
PyObject* fn_reduce(PyObject* self, PyObject*) { return Py_NewRef(as_fn(self)->qualname); }

PyMethodDef fn_methods[] = {
    {"__reduce__", fn_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Entries with a null setter are read-only: assigning to `__signature__` or `__globals__` raises
// AttributeError.
PyGetSetDef fn_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__doc__", get_doc, set_doc, nullptr, nullptr},
    {"__module__", get_module, set_module, nullptr, nullptr},
    {"__defaults__", get_defaults, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, set_kwdefaults, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__signature__", get_signature, nullptr, nullptr, nullptr},
    {"__globals__", get_globals, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Type creation reads these specially named members to set the type's offsets. Without them the
// vectorcall flag, the instance dict and weak references would have no field to use.
PyMemberDef fn_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FunctionObject, vectorcall), READONLY, nullptr},
    {"__dictoffset__", T_PYSSIZET, offsetof(FunctionObject, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(FunctionObject, weakreflist), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// tp_call goes through PyVectorcall_Call, so calls made with a tuple and dict also end in
// fn_vectorcall.
PyType_Slot fn_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(fn_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(fn_repr)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(fn_descr_get)},
    {Py_tp_traverse, reinterpret_cast<void*>(fn_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(fn_clear)},
    {Py_tp_getset, fn_getset},
    {Py_tp_methods, fn_methods},
    {Py_tp_members, fn_members},
    {0, nullptr},
};

// The method descriptor flag lets the interpreter call `obj.f()` without creating a bound method,
// passing `obj` as first argument; this holds only while fn_descr_get binds in the same way.
// Instantiation from Python is disabled because only make_function fills the fields.
PyType_Spec fn_spec = {
    "builtins.function",
    sizeof(FunctionObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
        Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    fn_slots,
};

}  // namespace

Ref create_function_type(PyObject* module) { return check(PyType_FromModuleAndSpec(module, &fn_spec, nullptr)); }

// Each step that can throw before the object is complete comes ahead of its allocation, so a
// failure never destroys one with unset fields. `defaults` must be a tuple or null, and the caller
// keeps its own reference.
Ref make_function(PyObject* module, const FunctionDef* def, PyObject* defaults) {
  RuntimeState* st = runtime_state(module);
  Ref name = check(PyUnicode_InternFromString(def->name));
  Ref qualname = check(PyUnicode_FromString(def->qualname ? def->qualname : def->name));
  Ref doc = def->doc ? new_str(def->doc) : Ref::borrow(Py_None);
  Ref module_name = check(PyModule_GetNameObject(module));
  auto* tp = reinterpret_cast<PyTypeObject*>(st->function_type);
  // This allocation doesn't zero the fields: a field added to the struct must also be set below,
  // before tracking.
  auto* f = PyObject_GC_New(FunctionObject, tp);
  if (!f) throw_py();
  f->vectorcall = fn_vectorcall;
  f->def = def;
  f->module = Py_NewRef(module);
  f->name = name.release();
  f->qualname = qualname.release();
  f->doc = doc.release();
  f->module_name = module_name.release();
  f->defaults = Py_NewRef(defaults ? defaults : Py_None);
  f->kwdefaults = Py_NewRef(Py_None);
  f->annotations = nullptr;
  f->dict = nullptr;
  f->weakreflist = nullptr;
  Ref fn = Ref::steal(reinterpret_cast<PyObject*>(f));
  // From here the collector may traverse the object, so the fields must already be valid.
  PyObject_GC_Track(fn.get());
  if (def->coro) {
    // inspect.iscoroutinefunction looks for this mark, also through bound methods.
    Ref mark = import_from("inspect", "markcoroutinefunction");
    // The mark is an attribute set on the function, so it relies on the instance dict.
    call(mark.get(), {fn.get()});
  }
  return fn;
}

// Stored under `def->name`, not the qualified name, replacing an existing global of that name.
void add_function(PyObject* module, const FunctionDef* def, PyObject* defaults) {
  Ref fn = make_function(module, def, defaults);
  check_status(PyDict_SetItemString(runtime_state(module)->globals, def->name, fn.get()));
}

}  // namespace fqt
