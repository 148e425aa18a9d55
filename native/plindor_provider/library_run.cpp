// The library run: the input table's records, each with its own metadata, go through the
// library metric as one stream "test"; the instance scores and the records' identifiers, paired
// by position, make the result table.
#include "provider.hpp"

namespace plindor {

using fqt::Call;
using fqt::CallArgs;
using fqt::Param;
using fqt::Ref;

namespace {

// {"data_classification_policy": ["public"]}, new for every record.
Ref record_metadata(const State* s) {
  Ref policy = fqt::new_list(1);
  PyList_SET_ITEM(policy.get(), 0, Py_NewRef(nm(s, N::public_)));
  Ref metadata = fqt::new_dict();
  fqt::dict_set(metadata.get(), nm(s, N::data_classification_policy), policy.get());
  return metadata;
}

// instance["score"]["instance"]["score"] of every instance, in order.
Ref instance_scores(const State* s, PyObject* instances) {
  Ref scores = fqt::new_list();
  fqt::Iter it(instances);
  while (Ref instance = it.next()) {
    Ref outer = fqt::get_item(instance.get(), nm(s, N::score));
    Ref inner = fqt::get_item(outer.get(), nm(s, N::instance));
    fqt::list_append(scores.get(), fqt::get_item(inner.get(), nm(s, N::score)).get());
  }
  return scores;
}

// Entry i is the identifier of input row i; rows beyond the input get None. An object column,
// so that every identifier reaches the record results as the caller's cell: from a plain list
// pandas would infer a dtype and turn [10, None] into 10.0 and NaN.
Ref paired_record_ids(const State* s, PyObject* data, Py_ssize_t count) {
  Ref ids = call_on(s, fqt::get_item(data, nm(s, N::record_id)).get(), N::tolist);
  const Py_ssize_t available = fqt::length(ids.get());
  Ref out = fqt::new_list(count);
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyList_SET_ITEM(out.get(), i, i < available ? fqt::get_index(ids.get(), i).release() : Py_NewRef(Py_None));
  }
  Ref series_type = fqt::getattr(global(s, N::pd).get(), "Series");
  return Call().arg(out.get()).kw(nm(s, N::dtype), nm(s, N::object_)).call(series_type.get());
}

Ref compute_metric(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  PyObject* data = a.args[1];

  Ref records = Call().self(data).kw(nm(s, N::orient), nm(s, N::records)).call_method(nm(s, N::to_dict));
  {
    fqt::Iter it(records.get());
    while (Ref record = it.next()) {
      fqt::check_status(PyObject_SetItem(record.get(), nm(s, N::metadata), record_metadata(s).get()));
    }
  }

  Ref alias = attr(s, self, N::metric_alias);
  Ref library_name = fqt::truthy(alias.get()) ? std::move(alias) : attr(s, self, N::metric_name);
  Ref prefix = attr(s, self, N::metric_prefix);
  Ref plindor_metric = Call()
                           .self(self)
                           .kw(nm(s, N::metric_name), library_name.get())
                           .kw(nm(s, N::metric_prefix), prefix.get())
                           .call_method(nm(s, N::generate_plindor_metric_fn));

  Ref streams = fqt::new_dict();
  fqt::dict_set(streams.get(), nm(s, N::test), records.get());
  Ref multi_stream_type = global(s, N::MultiStream);
  Ref multi_stream = Call()
                         .self(multi_stream_type.get())
                         .arg(streams.get())
                         .kw(nm(s, N::copying), Py_True)
                         .call_method(nm(s, N::from_iterables));
  Ref steps = fqt::new_list(1);
  PyList_SET_ITEM(steps.get(), 0, plindor_metric.release());
  Ref operator_type = global(s, N::SequentialOperator);
  Ref op = Call().kw(nm(s, N::steps), steps.get()).call(operator_type.get());
  Ref outcome = fqt::call(op.get(), {multi_stream.get()});
  Ref stream = fqt::get_item(outcome.get(), nm(s, N::test));
  Ref instances = fqt::check(PySequence_List(stream.get()));
  Ref scores = instance_scores(s, instances.get());

  Ref metric_name = attr(s, self, N::metric_name);
  Ref record_ids = paired_record_ids(s, data, PyList_GET_SIZE(scores.get()));
  Ref pd = global(s, N::pd);
  // The score column, then "record_id" (which replaces it in place should the metric carry that
  // name), as assigning the two columns to an empty table does; one constructor call is a
  // fraction of the cost of those assignments.
  Ref columns = fqt::new_dict();
  fqt::check_status(PyObject_SetItem(columns.get(), metric_name.get(), scores.get()));
  fqt::dict_set(columns.get(), nm(s, N::record_id), record_ids.get());
  Ref frame_type = attr(s, pd, N::DataFrame);
  Ref result = fqt::call(frame_type.get(), {columns.get()});
  return result;
}

const Param kDataParams[] = {{"self"}, {"data"}};

}  // namespace

const fqt::FunctionDef kComputeMetric{"__compute_metric", "PlindorProvider.__compute_metric", nullptr,
                                      {kDataParams, 2}, compute_metric};

}  // namespace plindor
