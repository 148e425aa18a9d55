// Detection service provider: module start-up and the class `BrontalProvider`.
//
// The module body imports what the provider uses, then binds ACCURACY_METRICS and the class.
// Every operation finds module-level names in the module namespace when it runs, and reaches
// the other operations and the class constants through the instance.
#include "provider.hpp"

namespace brontal {

using fqt::Ref;

namespace {

Ref int_list(std::initializer_list<long> items) {
  Ref list = fqt::new_list(static_cast<Py_ssize_t>(items.size()));
  Py_ssize_t i = 0;
  // PyList_SET_ITEM takes over the reference, so each new int is released into its slot.
  for (long item : items) PyList_SET_ITEM(list.get(), i++, fqt::new_int(item).release());
  return list;
}

// Builds the class as a Python class statement would: constants first, then __init__ with its
// defaults, then the other members.
Ref make_provider_class(PyObject* module, const State* s) {
  fqt::ClassStatement body(&s->rt, "BrontalProvider");
  body.set(nm(s, N::RETRY_AFTER_STATUS_CODES), int_list({502, 503, 504}).get());
  body.set(nm(s, N::RETRY_COUNT), fqt::new_int(3).get());
  body.set(nm(s, N::BACK_OFF_FACTOR), fqt::new_int(1).get());

  // The one default list of `thresholds`, shared by every provider made without it.
  Ref init_defaults = fqt::check(PyTuple_Pack(3, Py_None, Py_None, fqt::new_list().get()));
  // Defaults belong to the last parameters, as in Python: metric_method and metric_group get None,
  // thresholds gets the list. A parameter added at the end of kInitParams would shift this pairing
  // unless the tuple grows too.
  body.method(module, kInit, init_defaults.get());
  // The other members in the order of the class body.
  body.methods(module, {&kEvaluate, &kEvaluateAsync, &kPreProcessData, &kSendWithRetries, &kComputeMetric,
                        &kPostProcess, &kGetJsonPayloads, &kGetHeaders, &kGetDetectorUrl, &kGetServiceInstanceId,
                        &kSetMetricName, &kGetBaseUrl, &kGetToolCallsContent, &kGetToolsCatalogContent});
  return body.finish();
}

// Builds the keyword-name tuples kept in the state. Their order is part of their meaning, since
// values paired with them by position must follow it.
void make_result_keywords(State* s) {
  auto names = [&](std::initializer_list<N> list, bool with_errors) {
    // The bool counts as 0 or 1: the eight record names make a tuple of 8, or of 9 with errors in
    // the last slot.
    fqt::Ref tuple = fqt::check(PyTuple_New(static_cast<Py_ssize_t>(list.size() + with_errors)));
    Py_ssize_t i = 0;
    // The tuple slot takes over a reference while the state keeps its own, so a new one is made
    // for each name.
    for (N n : list) PyTuple_SET_ITEM(tuple.get(), i++, Py_NewRef(nm(s, n)));
    if (with_errors) PyTuple_SET_ITEM(tuple.get(), i, Py_NewRef(nm(s, N::errors)));
    return tuple.release();
  };
  const std::initializer_list<N> record = {N::name,  N::display_name, N::method,     N::provider,
                                           N::group, N::record_id,    N::thresholds, N::value};
  // Here group comes before provider, while in the record list provider comes first; the two
  // orders must not be mixed up.
  const std::initializer_list<N> aggregate = {N::name,          N::display_name,         N::method, N::group,
                                              N::provider,      N::value,                N::total_records,
                                              N::record_level_metrics, N::min, N::max, N::mean, N::thresholds};
  s->kw_error = names({N::code, N::message_en}, false);
  s->kw_record = names(record, false);
  s->kw_record_failed = names(record, true);
  s->kw_aggregate = names(aggregate, false);
  s->kw_aggregate_failed = names(aggregate, true);
}

// Runs once for each module object. The state comes first because the names, the constants and the
// runtime pointer used by the imports all live in it.
int exec_module(PyObject* module) {
  return fqt::boundary_status([&] {
    State* s = fqt::init_module_state<State>(module, N_texts);
    // From here on the released references belong to the module state.
    s->zero = fqt::new_int(0).release();
    s->one = fqt::new_int(1).release();
    s->two = fqt::new_int(2).release();
    s->four = fqt::new_int(4).release();
    s->builtin_round = fqt::capture_builtin_round(&s->rt).release();
    make_result_keywords(s);
    s->status_ok = fqt::new_int(200).release();
    s->parse_if_text = fqt::make_function(module, &kParseIfText).release();
    const fqt::RuntimeState* rt = &s->rt;

    // Each import binds its name in the module namespace, where the operations look it up when
    // they run. A failing import ends the start-up before the class exists.
    fqt::import_module_into(rt, "asyncio");
    fqt::import_module_into(rt, "json");
    fqt::import_into(rt, "typing", "Optional");
    fqt::import_module_into(rt, "aiohttp");
    fqt::import_module_into(rt, "pandas", "pd");
    fqt::import_into(rt, "fexlo_quilbo_tessk.config", "GenAIConfiguration");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.base_classes", "Error");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.enums", "EvaluationProvider");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.enums", "PeltrokSentrelRisks");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.enums", "MetricGroup");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.evaluation_result", "AggregateMetricResult");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.evaluation_result", "RecordMetricResult");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.metric_threshold", "MetricThreshold");
    fqt::import_into(rt, "fexlo_quilbo_tessk.providers.tool_call_metric_provider", "ToolCallMetricProvider");
    fqt::import_into(rt, "fexlo_quilbo_tessk.utils.async_util", "run_in_event_loop");
    fqt::import_into(rt, "fexlo_quilbo_tessk.utils.python_utils", "get_authenticator_token");
    fqt::import_into(rt, "fexlo_quilbo_tessk.utils.python_utils", "transform_str_to_list");

    // The list starts with five empty slots, so its size, the name array and the loop bound must
    // agree; an unfilled slot would leave a null item in a list that Python code can reach.
    Ref accuracy_metrics = fqt::new_list(5);
    const N accuracy[] = {N::answer_relevance, N::context_relevance, N::faithfulness, N::topic_relevance,
                          N::tool_call_accuracy};
    for (Py_ssize_t i = 0; i < 5; ++i) {
      PyList_SET_ITEM(accuracy_metrics.get(), i, Py_NewRef(nm(s, accuracy[i])));
    }
    fqt::set_global(rt, nm(s, N::ACCURACY_METRICS), accuracy_metrics.get());

    // Built after the imports and bound last, so the class name appears in the namespace only once
    // everything before it has succeeded.
    Ref provider_class = make_provider_class(module, s);
    fqt::set_global(rt, "BrontalProvider", provider_class.get());
    return 0;
  });
}

}  // namespace
}  // namespace brontal

FQT_DEFINE_MODULE(brontal_provider, brontal::State, brontal::exec_module)
