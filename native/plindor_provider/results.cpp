// Post-processing: one record result per row of the result table (scores clipped at 0.0 where
// the table of clipped metrics says so, then rounded to 4 places) and the aggregate, whose mean
// comes from the raw scores. Numbers go through the interpreter's own comparison, round, min
// and max, so values keep the kind and the exact rounding a Python computation gives them.
#include "provider.hpp"

namespace plindor {

using fqt::Call;
using fqt::CallArgs;
using fqt::Param;
using fqt::Ref;

namespace {

// EvaluationProvider.PLINDOR.value
Ref provider_value(const State* s) { return attr(s, attr(s, global(s, N::EvaluationProvider), N::PLINDOR), N::value); }

// What every result of one call shares. Read once per call: nothing of the provider changes
// while the rows are walked. The provider value is not among them: it is read for every result.
struct SharedFields {
  SharedFields(const State* s, PyObject* self)
      : metric_name(attr(s, self, N::metric_name)),
        display_name(attr(s, self, N::metric_display_name)),
        method(attr(s, self, N::metric_method)),
        group(attr(s, self, N::metric_group)),
        thresholds(attr(s, self, N::thresholds)) {}

  Ref metric_name, display_name, method, group, thresholds;
};

// metric_name in CLIP_METRIC_METHODS and metric_method in CLIP_METRIC_METHODS[metric_name]
bool clipped(const State* s, PyObject* self, const SharedFields& shared) {
  Ref table = attr(s, self, N::CLIP_METRIC_METHODS);
  if (!fqt::contains(table.get(), shared.metric_name.get())) return false;
  Ref methods = fqt::get_item(table.get(), shared.metric_name.get());
  return fqt::contains(methods.get(), shared.method.get());
}

// The score unless it compares greater than 0.0: then 0.0 (a missing score never does).
Ref clip(const State* s, PyObject* score) {
  Ref greater = fqt::check(PyObject_RichCompare(score, s->float_zero, Py_GT));
  return fqt::truthy(greater.get()) ? Ref::borrow(score) : Ref::borrow(s->float_zero);
}

Ref column_cells(const State* s, PyObject* table, PyObject* column) {
  return call_on(s, fqt::get_item(table, column).get(), N::tolist);
}

// round(result[metric_name].mean(), 4); a table without rows has no mean.
Ref aggregate_mean(const State* s, PyObject* result, PyObject* metric_name) {
  Ref column = fqt::get_item(result, metric_name);
  if (fqt::length(column.get()) == 0) fqt::raise(PyExc_ZeroDivisionError, "division by zero");
  Ref mean = call_on(s, column.get(), N::mean);
  return round4(s, mean.get());
}

Ref post_process(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  PyObject* result = a.args[1];

  SharedFields shared(s, self);
  const bool clipping = clipped(s, self, shared);
  Ref scores = column_cells(s, result, shared.metric_name.get());
  Ref record_ids = column_cells(s, result, nm(s, N::record_id));

  Ref record_level_metrics = fqt::new_list();
  const Py_ssize_t rows = fqt::length(scores.get());
  for (Py_ssize_t i = 0; i < rows; ++i) {
    Ref score = fqt::get_index(scores.get(), i);
    if (clipping) score = clip(s, score.get());
    Ref value = round4(s, score.get());
    Ref record_id = fqt::get_index(record_ids.get(), i);
    Ref provider = provider_value(s);
    Ref record_type = global(s, N::RecordMetricResult);
    Ref record = Call()
                     .kws(s->kw_record, {shared.metric_name.get(), shared.display_name.get(), shared.method.get(),
                                         shared.group.get(), provider.get(), value.get(), record_id.get(),
                                         shared.thresholds.get()})
                     .call(record_type.get());
    fqt::list_append(record_level_metrics.get(), record.get());
  }

  // The values as the record results hold them: clipped and rounded.
  const Py_ssize_t count = PyList_GET_SIZE(record_level_metrics.get());
  Ref values = fqt::new_list(count);
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyList_SET_ITEM(values.get(), i, attr(s, PyList_GET_ITEM(record_level_metrics.get(), i), N::value).release());
  }

  Ref mean = aggregate_mean(s, result, shared.metric_name.get());
  Ref total_records = fqt::check(PyLong_FromSsize_t(count));
  Ref min_value = fqt::call(global(s, N::min).get(), {values.get()});
  Ref max_value = fqt::call(global(s, N::max).get(), {values.get()});
  Ref aggregate_type = global(s, N::AggregateMetricResult);
  Ref provider = provider_value(s);
  return Call()
      .kws(s->kw_aggregate, {shared.metric_name.get(), shared.display_name.get(), shared.method.get(),
                             shared.group.get(), provider.get(), mean.get(), total_records.get(),
                             record_level_metrics.get(), min_value.get(), max_value.get(), mean.get(),
                             shared.thresholds.get()})
      .call(aggregate_type.get());
}

const Param kResultParams[] = {{"self"}, {"result"}};

}  // namespace

const fqt::FunctionDef kPostProcess{"__post_process", "PlindorProvider.__post_process", nullptr,
                                    {kResultParams, 2}, post_process};

}  // namespace plindor
