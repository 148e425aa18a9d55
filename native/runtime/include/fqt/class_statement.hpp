// Classes made the way a `class` statement makes them, for any metaclass (pydantic models too).
//
//   ClassStatement body(st, "Name", bases);   // metaclass of the base, its __prepare__ namespace,
//   body.setup_annotations();                 // __module__ and __qualname__ stored first
//   body.set("__doc__", doc);
//   body.annotate("field", "Annotated[str, Field(...)]");   // a deferred annotation text
//   body.method(module, kInit, init_defaults);              // def __init__(...), def __helper(...)
//   Ref cls = body.finish();
//
// Items are stored with the namespace's own `__setitem__`, in the order given, as the compiled
// body stores them. One base at most: its type is the metaclass (no metaclass calculation).
#pragma once

#include <initializer_list>

#include "fqt/module.hpp"

namespace fqt {

struct FunctionDef;

class ClassStatement {
 public:
  ClassStatement(const RuntimeState* st, const char* name, PyObject* bases = nullptr);

  // The body's SETUP_ANNOTATIONS: an empty `__annotations__` dict, stored now (before the
  // docstring, where the compiler puts it).
  void setup_annotations();
  void set(const char* name, PyObject* value);
  void set(PyObject* name, PyObject* value);
  // `name: <text>` under deferred evaluation of annotations: the text goes into __annotations__.
  void annotate(const char* name, const char* text);
  // `def <name>(...)` in the body: a function of `module` made from `def` (with `defaults`, the
  // tuple of defaults of its last parameters, or none), stored under its name; a private name
  // (`__x`, not `__x__`) is stored mangled with this class's name, as the compiler stores it.
  void method(PyObject* module, const FunctionDef& def, PyObject* defaults = nullptr);
  // `method` for each, in order, with no defaults.
  void methods(PyObject* module, std::initializer_list<const FunctionDef*> defs);

  PyObject* namespace_() const noexcept { return ns_.get(); }
  // metaclass(name, bases, namespace, **class_keywords)
  Ref finish(PyObject* class_keywords = nullptr);

 private:
  Ref meta_;
  Ref name_;
  Ref bases_;
  Ref ns_;
  Ref annotations_;
};

// A pydantic model class from a statement whose base is a pydantic model. Deferred annotation
// texts are resolved by pydantic in the class's module namespace (the module being initialised
// is in sys.modules already). pydantic would otherwise take the namespace of whatever Python
// frame happens to be running (importlib's, when called from C); like its own `create_model`,
// we tell it not to, and leave `__pydantic_parent_namespace__` None as for a module-level class.
Ref finish_pydantic_model(ClassStatement& body);

}  // namespace fqt
