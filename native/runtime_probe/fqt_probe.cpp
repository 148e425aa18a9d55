// Test-only module that exercises the runtime layer from Python: binder, function type,
// coroutines, classes and global lookup. Not part of the wheel.
#include <new>
#include <optional>
#include <stdexcept>

#include "fqt/fqt.hpp"

namespace probe {

using fqt::Call;
using fqt::CallArgs;
using fqt::Check;
using fqt::Coro;
using fqt::Param;
using fqt::PyException;
using fqt::Ref;

#define PROBE_NAMES(X)   \
  X(target, "target")    \
  X(append, "append")    \
  X(data, "data")        \
  X(other, "other")      \
  X(round, "round")      \
  X(caught, "caught")    \
  X(released, "released")

FQT_NAMES(N, PROBE_NAMES)

struct State {
  fqt::RuntimeState rt;
  PyObject* names[N_count];
  PyObject* fixed_names;  // ("data", "other"), for Call::kws
  PyObject* builtin_round;  // builtins.round as it was at import
};

inline PyObject* name(const CallArgs& a, N n) { return a.st<State>()->names[static_cast<int>(n)]; }

// Appends `released` to a list when the frame holding it unwinds.
class ReleaseMarker {
 public:
  ReleaseMarker(PyObject* log, PyObject* text) : log_(Ref::borrow(log)), text_(Ref::borrow(text)) {}
  ~ReleaseMarker() {
    PyObject* saved = PyErr_GetRaisedException();
    Ref done = Ref::steal(PyObject_CallMethod(log_.get(), "append", "O", text_.get()));  // any log with append
    if (!done) PyErr_WriteUnraisable(log_.get());
    PyErr_SetRaisedException(saved);
  }

 private:
  Ref log_;
  Ref text_;
};

// ---- plain functions ---------------------------------------------------------------------

Ref bound_values(const CallArgs& a) {
  Ref t = fqt::check(PyTuple_New(5));
  for (int i = 0; i < 4; ++i) PyTuple_SET_ITEM(t.get(), i, Py_NewRef(a.args[i]));
  PyTuple_SET_ITEM(t.get(), 4, Py_NewRef(a.kwargs));
  return t;
}

Ref strict_values(const CallArgs& a) {
  Ref t = fqt::check(PyTuple_New(2));
  for (int i = 0; i < 2; ++i) PyTuple_SET_ITEM(t.get(), i, Py_NewRef(a.args[i]));
  return t;
}

// f(data=1, **kwargs): a further keyword named like a fixed one must fail cleanly.
Ref call_with_data(const CallArgs& a) {
  Ref one = fqt::new_int(1);
  return Call().kw(name(a, N::data), one.get()).kwargs(a.args[1]).call(a.args[0]);
}

// f(data=1, **mapping), any mapping, refused as the interpreter refuses it.
Ref call_with_mapping(const CallArgs& a) {
  // callee(data=1, other=2, **mapping)
  Ref one = fqt::new_int(1);
  Ref two = fqt::new_int(2);
  Ref further = fqt::star_star_keywords(a.args[0], a.args[1], {name(a, N::data), name(a, N::other)});
  return Call().kw(name(a, N::data), one.get()).kw(name(a, N::other), two.get()).kwargs(further.get())
      .call(a.args[0]);
}

// f(data=1, other=2, **kwargs) with the names of the first two fixed in the module state.
Ref call_with_fixed(const CallArgs& a) {
  Ref one = fqt::new_int(1);
  Ref two = fqt::new_int(2);
  return Call().kws(a.st<State>()->fixed_names, {one.get(), two.get()}).kwargs(a.args[1]).call(a.args[0]);
}

Ref read_target(const CallArgs& a) { return fqt::global(a.state, name(a, N::target)); }

Ref method_self(const CallArgs& a) { return Ref::borrow(a.args[0]); }

// callback(), then the bound `value`: a default must outlive a callback replacing __defaults__.
Ref call_then_return(const CallArgs& a) {
  fqt::call(a.args[0]);
  return Ref::borrow(a.args[1]);
}

// The fast rounding's answer for (x, ndigits), or None where it leaves the case to the builtin.
Ref round_fast(const CallArgs& a) {
  const double x = PyFloat_AsDouble(a.args[0]);
  const long ndigits = PyLong_AsLong(a.args[1]);
  if (PyErr_Occurred()) fqt::throw_py();
  double out = 0.0;
  if (!fqt::round_float_fast(x, static_cast<int>(ndigits), &out)) return Ref::borrow(Py_None);
  return fqt::new_float(out);
}

// round(x, ndigits) as a line of this module computes it.
Ref round_global(const CallArgs& a) {
  const State* s = a.st<State>();
  return fqt::round_global(a.state, name(a, N::round), s->builtin_round, a.args[0], a.args[1]);
}

// a, b = iterable
Ref unpack_two(const CallArgs& a) {
  Ref parts[2];
  fqt::unpack(a.args[0], parts, 2);
  return fqt::check(PyTuple_Pack(2, parts[0].get(), parts[1].get()));
}

// try: raise handled / except: raise make()
Ref raise_while_handling(const CallArgs& a) {
  try {
    throw fqt::raisable(Ref::borrow(a.args[0]));
  } catch (PyException& handled) {
    fqt::raise_while_handling(handled, [&] { return fqt::call(a.args[1]); });
  }
}

// try: raise handled / except: return fn()
Ref call_while_handling(const CallArgs& a) {
  try {
    throw fqt::raisable(Ref::borrow(a.args[0]));
  } catch (PyException& handled) {
    return fqt::while_handling(handled, [&] { return fqt::call(a.args[1]); });
  }
}

// ---- coroutines ---------------------------------------------------------------------------

Coro await_one(CallArgs a) { co_return co_await a.args[0]; }

// Awaits `awaitable` `n` times (a done future may be awaited again and again).
Coro await_same(CallArgs a) {
  const long n = PyLong_AsLong(a.args[1]);
  if (n == -1 && PyErr_Occurred()) fqt::throw_py();
  fqt::Held last(a, Ref::borrow(Py_None));  // kept across the awaits: the GC must see it
  for (long i = 0; i < n; ++i) last = co_await a.args[0];
  co_return last.take();
}

// Awaits factory() `n` times.
Coro await_factory(CallArgs a) {
  const long n = PyLong_AsLong(a.args[1]);
  if (n == -1 && PyErr_Occurred()) fqt::throw_py();
  fqt::Held last(a, Ref::borrow(Py_None));
  for (long i = 0; i < n; ++i) last = co_await fqt::call(a.args[0]);
  co_return last.take();
}

// Gives ("caught", exc) when awaiting raises an ordinary exception.
Coro catch_at_await(CallArgs a) {
  std::optional<PyException> error;
  try {
    Ref r = co_await a.args[0];
    co_return r;
  } catch (PyException& e) {
    if (!e.is_ordinary()) throw;
    error.emplace(std::move(e));
  }
  Ref exc = error->take();
  co_return fqt::check(PyTuple_Pack(2, name(a, N::caught), exc.get()));
}

// for item in iterable: last = await item; return last
Coro await_each(CallArgs a) {
  fqt::HeldIter it(a, a.args[0]);
  fqt::Held last(a, Ref::borrow(Py_None));
  while (fqt::Held item{a, it.next()}) last = co_await item.get();
  co_return last.take();
}

// async with manager as target: return (target, await awaitable)
Coro async_with(CallArgs a) {
  fqt::AsyncWith ctx(a, a.args[0]);
  fqt::Held target(a, co_await ctx.enter());
  fqt::Held result(a);
  try {
    result = co_await a.args[1];
  } catch (...) {
    ctx.fail();
  }
  Ref exited = co_await ctx.exit();
  if (ctx.finish(exited)) co_return Ref::borrow(Py_None);  // suppressed: `result` was never set
  co_return fqt::check(PyTuple_Pack(2, target.get(), result.get()));
}

Coro return_value(CallArgs a) { co_return Ref::borrow(a.args[0]); }

Coro raise_stop_iteration(CallArgs) {
  fqt::raise(PyExc_StopIteration, "escaped");
  co_return Ref();
}

// Swallows GeneratorExit at its first await and awaits the second awaitable.
Coro ignore_exit(CallArgs a) {
  bool exited = false;
  try {
    Ref r = co_await a.args[0];
  } catch (PyException& e) {
    if (!e.matches(PyExc_GeneratorExit)) throw;
    exited = true;
  }
  if (exited) {
    Ref r = co_await a.args[1];
  }
  co_return Ref::borrow(Py_None);
}

// Records in `log` when its frame is released, then awaits.
Coro guarded(CallArgs a) {
  ReleaseMarker marker(a.args[1], name(a, N::released));
  co_return co_await a.args[0];
}

Coro method_coro(CallArgs a) {
  Ref r = co_await a.args[1];
  co_return fqt::check(PyTuple_Pack(2, a.args[0], r.get()));
}

// Throws a C++ exception of the kind named: "memory", "runtime" or anything else (an int).
[[noreturn]] void throw_cxx(PyObject* kind) {
  if (fqt::equal(kind, fqt::new_str("memory").get())) throw std::bad_alloc();
  if (fqt::equal(kind, fqt::new_str("runtime").get())) throw std::runtime_error("broken invariant");
  throw 42;
}

Ref throw_cxx_sync(const CallArgs& a) { throw_cxx(a.args[0]); }

// Throws after a first suspension, so the exception leaves a resumed frame.
Coro throw_cxx_async(CallArgs a) {
  co_await a.args[1];
  throw_cxx(a.args[0]);
}

// ---- definitions -------------------------------------------------------------------------------

const Param kBindParams[] = {
    {"text", "str", Check::str},
    {"items", "list", Check::list},
    {"maybe_text", "str | None", Check::str, true},
    {"other", nullptr},
};
const Param kStrictParams[] = {{"a"}, {"b"}};
const Param kCallWithParams[] = {{"f"}, {"kwargs"}};
const Param kCallWithMappingParams[] = {{"f"}, {"mapping"}};
const Param kOneParam[] = {{"awaitable"}};
const Param kTwoParams[] = {{"awaitable"}, {"n"}};
const Param kIterableParam[] = {{"iterable"}};
const Param kWithParams[] = {{"manager"}, {"awaitable"}};
const Param kGuardParams[] = {{"awaitable"}, {"log"}};
const Param kExitParams[] = {{"first"}, {"second"}};
const Param kValueParams[] = {{"value"}};
const Param kSelfParams[] = {{"self"}};
const Param kSelfAwaitParams[] = {{"self"}, {"awaitable"}};
const Param kKindParams[] = {{"kind"}};
const Param kKindAwaitParams[] = {{"kind"}, {"awaitable"}};
const Param kCallbackParams[] = {{"callback"}, {"value"}};
const Param kIterableParams[] = {{"iterable"}};
const Param kHandlingParams[] = {{"handled"}, {"make"}};
const Param kRoundParams[] = {{"x"}, {"ndigits"}};

const fqt::FunctionDef kBind{"bind", nullptr, "Binds and checks.", {kBindParams, 4, "kwargs", "tuple"}, bound_values};
const fqt::FunctionDef kStrict{"strict", nullptr, nullptr, {kStrictParams, 2}, strict_values};
const fqt::FunctionDef kCallWith{"call_with_data", nullptr, nullptr, {kCallWithParams, 2}, call_with_data};
const fqt::FunctionDef kCallWithFixed{"call_with_fixed", nullptr, nullptr, {kCallWithParams, 2}, call_with_fixed};
const fqt::FunctionDef kCallWithMapping{"call_with_mapping", nullptr, nullptr, {kCallWithMappingParams, 2},
                                        call_with_mapping};
const fqt::FunctionDef kReadTarget{"read_target", nullptr, nullptr, {nullptr, 0}, read_target};
const fqt::FunctionDef kAwaitOne{"await_one", nullptr, nullptr, {kOneParam, 1}, nullptr, await_one};
const fqt::FunctionDef kAwaitSame{"await_same", nullptr, nullptr, {kTwoParams, 2}, nullptr, await_same};
const fqt::FunctionDef kAwaitFactory{"await_factory", nullptr, nullptr, {kTwoParams, 2}, nullptr, await_factory};
const fqt::FunctionDef kAwaitEach{"await_each", nullptr, nullptr, {kIterableParam, 1}, nullptr, await_each};
const fqt::FunctionDef kAsyncWith{"async_with", nullptr, nullptr, {kWithParams, 2}, nullptr, async_with};
const fqt::FunctionDef kCatch{"catch_at_await", nullptr, nullptr, {kOneParam, 1}, nullptr, catch_at_await};
const fqt::FunctionDef kReturn{"return_value", nullptr, nullptr, {kValueParams, 1}, nullptr, return_value};
const fqt::FunctionDef kStop{"raise_stop_iteration", nullptr, nullptr, {nullptr, 0}, nullptr, raise_stop_iteration};
const fqt::FunctionDef kIgnoreExit{"ignore_exit", nullptr, nullptr, {kExitParams, 2}, nullptr, ignore_exit};
const fqt::FunctionDef kGuarded{"guarded", nullptr, nullptr, {kGuardParams, 2}, nullptr, guarded};
const fqt::FunctionDef kThrowSync{"throw_cxx", nullptr, nullptr, {kKindParams, 1}, throw_cxx_sync};
const fqt::FunctionDef kThrowAsync{"throw_cxx_async", nullptr, nullptr, {kKindAwaitParams, 2}, nullptr,
                                   throw_cxx_async};
const fqt::FunctionDef kCallThenReturn{"call_then_return", nullptr, nullptr, {kCallbackParams}, call_then_return};
const fqt::FunctionDef kUnpackTwo{"unpack_two", nullptr, nullptr, {kIterableParams}, unpack_two};
const fqt::FunctionDef kRaiseWhileHandling{"raise_while_handling", nullptr, nullptr, {kHandlingParams},
                                           raise_while_handling};
const fqt::FunctionDef kCallWhileHandling{"call_while_handling", nullptr, nullptr, {kHandlingParams},
                                          call_while_handling};
const fqt::FunctionDef kRoundFast{"round_fast", nullptr, nullptr, {kRoundParams}, round_fast};
const fqt::FunctionDef kRoundGlobal{"round_global", nullptr, nullptr, {kRoundParams}, round_global};
const fqt::FunctionDef kMethod{"method", "Probe.method", "A method.", {kSelfParams, 1}, method_self};
const fqt::FunctionDef kPrivate{"__hidden", "Probe.__hidden", nullptr, {kSelfParams, 1}, method_self};
const fqt::FunctionDef kMethodCoro{"method_coro", "Probe.method_coro", nullptr, {kSelfAwaitParams, 2}, nullptr,
                                   method_coro};

int exec_module(PyObject* module) {
  return fqt::boundary_status([&] {
    State* s = fqt::init_module_state<State>(module, N_texts);
    const fqt::RuntimeState* rt = &s->rt;
    s->builtin_round = fqt::capture_builtin_round(rt).release();
    s->fixed_names = fqt::new_tuple({s->names[static_cast<int>(N::data)], s->names[static_cast<int>(N::other)]}).release();

    Ref bind_defaults = fqt::check(Py_BuildValue("(OO)", Py_None, Py_None));
    fqt::add_function(module, &kBind, bind_defaults.get());
    fqt::add_function(module, &kStrict);
    fqt::add_function(module, &kCallWith);
    fqt::add_function(module, &kCallWithMapping);
    fqt::add_function(module, &kCallWithFixed);
    fqt::add_function(module, &kReadTarget);
    Ref none_default = fqt::check(Py_BuildValue("(O)", Py_None));
    fqt::add_function(module, &kCallThenReturn, none_default.get());
    for (const fqt::FunctionDef* def : {&kUnpackTwo, &kRaiseWhileHandling, &kCallWhileHandling, &kRoundFast,
                                         &kRoundGlobal}) {
      fqt::add_function(module, def);
    }
    for (const fqt::FunctionDef* def :
         {&kAwaitOne, &kAwaitSame, &kAwaitFactory, &kAwaitEach, &kAsyncWith, &kCatch, &kReturn, &kStop, &kIgnoreExit, &kGuarded, &kThrowSync,
          &kThrowAsync}) {
      fqt::add_function(module, def);
    }

    fqt::ClassStatement body(rt, "Probe");
    Ref retries = fqt::new_int(3);
    body.set("RETRIES", retries.get());
    body.methods(module, {&kMethod, &kMethodCoro, &kPrivate});
    Ref cls = body.finish();
    fqt::set_global(rt, "Probe", cls.get());
    return 0;
  });
}

}  // namespace probe

FQT_DEFINE_MODULE(fqt_probe, probe::State, probe::exec_module)
