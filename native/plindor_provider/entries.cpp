// The two entries. `evaluate` runs the three steps and reports any ordinary failure as one
// wrapped exception; `evaluate_async` runs `evaluate` on the loop's default executor.
#include <optional>

#include "provider.hpp"

namespace plindor {

using fqt::Call;
using fqt::CallArgs;
using fqt::Coro;
using fqt::Param;
using fqt::PyException;
using fqt::Ref;

namespace {

// raise Exception(f"Error while computing metrics: {name} with the method {method} using plindor
// library. Reason: {error}") in place of an ordinary error, inside the clause that handles it.
[[noreturn]] void raise_wrapped_failure(const State* s, PyObject* self, const PyException& failure) {
  fqt::raise_while_handling(failure, [&] {
    Ref name = fqt::check(PyObject_Format(attr(s, self, N::metric_name).get(), nullptr));
    Ref method = fqt::check(PyObject_Format(attr(s, self, N::metric_method).get(), nullptr));
    Ref reason = fqt::check(PyObject_Format(failure.value(), nullptr));
    Ref message = fqt::check(PyUnicode_FromFormat(
        "Error while computing metrics: %U with the method %U using plindor library. Reason: %U", name.get(),
        method.get(), reason.get()));
    return fqt::check(PyObject_CallOneArg(PyExc_Exception, message.get()));
  });
}

Ref evaluate(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  PyObject* data = a.args[1];
  std::optional<PyException> failure;
  try {
    Ref input = Call().self(self).kw(nm(s, N::data), data).call_method(nm(s, N::pre_process_data_fn));
    Ref result = Call().self(self).kw(nm(s, N::data), input.get()).call_method(nm(s, N::compute_metric_fn));
    return Call().self(self).kw(nm(s, N::result), result.get()).call_method(nm(s, N::post_process_fn));
  } catch (...) {
    failure = fqt::capture_current();  // a C++ failure too, as the Python error it stands for
  }
  // A cancellation, an interrupt or an exit request passes unchanged.
  if (!failure->is_ordinary()) throw std::move(*failure);
  raise_wrapped_failure(s, self, *failure);
}

// await asyncio.get_event_loop().run_in_executor(
//     None, functools.partial(start_event_loop_run_func, self.evaluate, data=data))
Coro evaluate_async(CallArgs a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  PyObject* data = a.args[1];

  Ref running;
  {
    Ref loop = call_on(s, global(s, N::asyncio).get(), N::get_event_loop);
    Ref partial = attr(s, global(s, N::functools), N::partial);
    Ref runner = global(s, N::start_event_loop_run_func);
    Ref bound_evaluate = attr(s, self, N::evaluate);
    Ref job = Call().arg(runner.get()).arg(bound_evaluate.get()).kw(nm(s, N::data), data).call(partial.get());
    running = call_on(s, loop.get(), N::run_in_executor, {Py_None, job.get()});
  }
  // Nothing but the awaited future is held across the suspension.
  co_return co_await std::move(running);
}

const Param kDataParams[] = {{"self"}, {"data"}};

}  // namespace

const fqt::FunctionDef kEvaluate{"evaluate", "PlindorProvider.evaluate", nullptr, {kDataParams, 2}, evaluate};
const fqt::FunctionDef kEvaluateAsync{"evaluate_async", "PlindorProvider.evaluate_async", nullptr,
                                      {kDataParams, 2}, nullptr, evaluate_async};

}  // namespace plindor
