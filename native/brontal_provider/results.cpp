// The entry points and the last step: replies become one record result each and an aggregate.
// Numbers go through the interpreter's own arithmetic, sum, min, max and round, so values keep
// the kind and the exact rounding a Python computation would give them.
#include <optional>
#include <utility>

#include "provider.hpp"

namespace brontal {

using fqt::Call;
using fqt::CallArgs;
using fqt::Check;
using fqt::Coro;
using fqt::Param;
using fqt::PyException;
using fqt::Ref;

namespace {

Ref evaluate(const CallArgs& a) {
  const State* s = st(a);
  Ref runner = global(s, N::run_in_event_loop);
  Ref evaluate_async = attr(s, a.args[0], N::evaluate_async);
  return Call().arg(evaluate_async.get()).kw(nm(s, N::data), a.args[1]).call(runner.get());
}

// raise Exception("Error while computing metrics: <name>. Reason: <error>") in place of an
// ordinary error, inside the clause that handles it.
[[noreturn]] void raise_wrapped_failure(const State* s, PyObject* self, const PyException& failure) {
  fqt::raise_while_handling(failure, [&] {
    Ref metric_name = attr(s, self, N::metric_name);
    Ref name_text = fqt::check(PyObject_Format(metric_name.get(), nullptr));
    Ref reason = fqt::str_of(failure.value());
    Ref message = fqt::check(PyUnicode_FromFormat("Error while computing metrics: %U. Reason: %U", name_text.get(),
                                                  reason.get()));
    return fqt::check(PyObject_CallOneArg(PyExc_Exception, message.get()));
  });
}

// json_payloads, record_ids = self.__pre_process_data(data=data)
std::pair<Ref, Ref> pre_process(const State* s, PyObject* self, PyObject* data) {
  Ref prepared = Call().self(self).kw(nm(s, N::data), data).call_method(nm(s, N::pre_process_data_fn));
  Ref parts[2];
  fqt::unpack(prepared.get(), parts, 2);
  return {std::move(parts[0]), std::move(parts[1])};
}

Coro evaluate_async(CallArgs a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  PyObject* data = a.args[1];

  Ref aggregated_result;
  std::optional<PyException> failure;
  try {
    Ref computing;
    fqt::Held record_ids(a);  // kept across the co_await: the GC must see it
    {
      std::pair<Ref, Ref> prepared = pre_process(s, self, data);  // json_payloads, record_ids
      // Made before the co_await: GCC cannot keep an initializer list alive across a suspension.
      computing = call_on(s, self, N::compute_metric_fn, {prepared.first.get()});
      record_ids = std::move(prepared.second);
    }
    Ref results = co_await std::move(computing);
    aggregated_result = call_on(s, self, N::post_process_fn, {results.get(), record_ids.get()});
  } catch (...) {
    failure = fqt::capture_current();
  }
  if (failure) {
    // A cancellation, an interrupt or an exit request passes unchanged.
    if (!failure->is_ordinary()) throw std::move(*failure);
    raise_wrapped_failure(s, self, *failure);
  }
  co_return std::move(aggregated_result);
}

// Error(code=error.code, message_en=str(error.message_en)) for the "error" of a reply record.
Ref copy_error(const State* s, PyObject* reply) {
  Ref error = fqt::get_item(reply, nm(s, N::error));
  Ref code = attr(s, error, N::code);
  Ref message = fqt::str_of(attr(s, error, N::message_en).get());
  Ref factory = global(s, N::Error);
  return Call().kws(s->kw_error, {code.get(), message.get()}).call(factory.get());
}

// round(x, 4), `round` looked up at this use
Ref round4(const State* s, PyObject* x) {
  return fqt::round_global(&s->rt, nm(s, N::round), s->builtin_round, x, s->four);
}

// What every result of one call shares. Read once per call: nothing of the provider changes
// while the replies are walked, and per-record reads were a third of the step's own time.
struct SharedFields {
  SharedFields(const State* s, PyObject* self)
      : metric_name(attr(s, self, N::metric_name)),
        display_name(attr(s, self, N::metric_display_name)),
        method(attr(s, self, N::metric_method)),
        provider(attr(s, attr(s, global(s, N::EvaluationProvider), N::DETECTORS), N::value)),
        group(attr(s, self, N::metric_group)),
        thresholds(attr(s, self, N::thresholds)) {}

  Ref metric_name, display_name, method, provider, group, thresholds;
  std::optional<bool> accuracy_metric;  // asked on the first successful reply
};

// The value of a successful reply: the first detection's score (1 minus it for an accuracy
// metric), rounded; 0 when there is no detection.
Ref record_value(const State* s, SharedFields& shared, PyObject* reply) {
  Ref detections = fqt::get_item(reply, nm(s, N::detections));
  if (fqt::length(detections.get()) == 0) return Ref::borrow(s->zero);
  if (!shared.accuracy_metric) {
    Ref accuracy_metrics = global(s, N::ACCURACY_METRICS);
    shared.accuracy_metric = fqt::contains(accuracy_metrics.get(), shared.metric_name.get());
  }
  // detections[0]; an exact list is indexed directly (its __getitem__ cannot be replaced)
  Ref first = PyList_CheckExact(detections.get()) && PyList_GET_SIZE(detections.get()) > 0
                  ? Ref::borrow(PyList_GET_ITEM(detections.get(), 0))
                  : fqt::get_item(detections.get(), s->zero);
  Ref score = fqt::get_item(first.get(), nm(s, N::score));
  if (*shared.accuracy_metric) {
    Ref inverted = fqt::check(PyNumber_Subtract(s->one, score.get()));
    return round4(s, inverted.get());
  }
  return round4(s, score.get());
}

// RecordMetricResult(name=..., display_name=..., ..., thresholds=..., value=value[, errors=errors])
Ref record_result(const State* s, const SharedFields& shared, PyObject* record_id, PyObject* value,
                  PyObject* errors) {
  Ref factory = global(s, N::RecordMetricResult);
  Call call;
  if (errors) {
    call.kws(s->kw_record_failed, {shared.metric_name.get(), shared.display_name.get(), shared.method.get(),
                                   shared.provider.get(), shared.group.get(), record_id, shared.thresholds.get(),
                                   value, errors});
  } else {
    call.kws(s->kw_record, {shared.metric_name.get(), shared.display_name.get(), shared.method.get(),
                            shared.provider.get(), shared.group.get(), record_id, shared.thresholds.get(), value});
  }
  return call.call(factory.get());
}

Ref post_process(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  PyObject* results = a.args[1];
  PyObject* record_ids = a.args[2];

  SharedFields shared(s, self);
  Ref record_level_metrics = fqt::new_list();
  Ref values = fqt::new_list();
  Ref errors = fqt::new_list();
  // zip(results, record_ids); both are exact lists, read at every step like a list iterator.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(results) && i < PyList_GET_SIZE(record_ids); ++i) {
    Ref reply = Ref::borrow(PyList_GET_ITEM(results, i));
    Ref record_id = Ref::borrow(PyList_GET_ITEM(record_ids, i));
    if (fqt::contains(reply.get(), nm(s, N::error))) {
      Ref record_errors = fqt::new_list();
      fqt::list_append(record_errors.get(), copy_error(s, reply.get()).get());
      Ref record = record_result(s, shared, record_id.get(), Py_None, record_errors.get());
      fqt::list_append(record_level_metrics.get(), record.get());
      fqt::list_append(errors.get(), copy_error(s, reply.get()).get());
      continue;
    }
    Ref value = record_value(s, shared, reply.get());
    Ref record = record_result(s, shared, record_id.get(), value.get(), nullptr);
    fqt::list_append(record_level_metrics.get(), record.get());
    fqt::list_append(values.get(), value.get());
  }

  Ref mean_val = Ref::borrow(Py_None);
  Ref min_val = Ref::borrow(Py_None);
  Ref max_val = Ref::borrow(Py_None);
  Ref value = Ref::borrow(nm(s, N::error_value));
  const bool any_value = PyList_GET_SIZE(values.get()) > 0;
  if (any_value) {
    Ref total = fqt::call(global(s, N::sum).get(), {values.get()});
    Ref count = fqt::check(PyLong_FromSsize_t(PyList_GET_SIZE(values.get())));
    Ref mean = fqt::check(PyNumber_TrueDivide(total.get(), count.get()));
    mean_val = round4(s, mean.get());
    min_val = fqt::call(global(s, N::min).get(), {values.get()});
    max_val = fqt::call(global(s, N::max).get(), {values.get()});
    value = mean_val.copy();
  }

  Ref total_records = fqt::check(PyLong_FromSsize_t(PyList_GET_SIZE(results)));
  Ref factory = global(s, N::AggregateMetricResult);
  Call call;
  if (any_value) {
    call.kws(s->kw_aggregate, {shared.metric_name.get(), shared.display_name.get(), shared.method.get(),
                               shared.group.get(), shared.provider.get(), value.get(), total_records.get(),
                               record_level_metrics.get(), min_val.get(), max_val.get(), mean_val.get(),
                               shared.thresholds.get()});
  } else {
    // Failed records carry their own errors; the aggregate gets them only when nothing succeeded.
    call.kws(s->kw_aggregate_failed, {shared.metric_name.get(), shared.display_name.get(), shared.method.get(),
                                      shared.group.get(), shared.provider.get(), value.get(), total_records.get(),
                                      record_level_metrics.get(), min_val.get(), max_val.get(), mean_val.get(),
                                      shared.thresholds.get(), errors.get()});
  }
  return call.call(factory.get());
}

const Param kDataParams[] = {{"self"}, {"data"}};
const Param kPostProcessParams[] = {{"self"}, {"results", "list", Check::list}, {"record_ids", "list", Check::list}};

}  // namespace

const fqt::FunctionDef kEvaluate{"evaluate", "BrontalProvider.evaluate", nullptr, {kDataParams, 2}, evaluate};
const fqt::FunctionDef kEvaluateAsync{
    "evaluate_async",
    "BrontalProvider.evaluate_async",
    "\n        Entry point method to compute the configured detectors-based metrics.\n"
    "        Args:\n"
    "            data: Input test data\n        ",
    {kDataParams, 2},
    nullptr,
    evaluate_async};
const fqt::FunctionDef kPostProcess{"__post_process",
                                    "BrontalProvider.__post_process",
                                    "\n        Process the responses and aggregate the results.\n        ",
                                    {kPostProcessParams, 3},
                                    post_process};

}  // namespace brontal
