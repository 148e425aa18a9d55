// Request bodies: the table's columns become one JSON text per record, shaped for the
// provider's metric, plus the records' identifiers. The texts are written by the module's
// `json.dumps`, so they are exactly what the interpreter's writer gives.
#include <optional>

#include "provider.hpp"

namespace brontal {

using fqt::CallArgs;
using fqt::Check;
using fqt::Iter;
using fqt::Param;
using fqt::Ref;

namespace {

// data[column].tolist()
Ref column_values(const State* s, PyObject* data, PyObject* column) {
  // The column must be a single name. Given a list of names, pandas returns a table, which has no
  // tolist.
  Ref series = fqt::get_item(data, column);
  return call_on(s, series.get(), N::tolist);
}

// self.configuration.<field>
Ref configured(const State* s, PyObject* self, N field) {
  return attr(s, attr(s, self, N::configuration), field);
}

// self.configuration.<field>[0]
Ref first_configured(const State* s, PyObject* self, N field) {
  // Further configured columns are ignored, and an empty list fails here with an index error.
  return fqt::get_item(configured(s, self, field).get(), s->zero);
}

// The shape depends on how many context columns are configured: several are gathered row by row, a
// single one is converted cell by cell, and none gives None.
Ref context_values(const State* s, PyObject* self, PyObject* data) {
  Ref context_fields = configured(s, self, N::context_fields);
  const Py_ssize_t count = fqt::length(context_fields.get());
  if (count > 1) {
    // One list per row with the values of those columns, in the configured order.
    Ref selection = fqt::get_item(data, context_fields.get());
    // An attribute here, not a call. With columns a and b, a row holding "x" and "y" becomes ["x",
    // "y"].
    Ref rows = attr(s, selection, N::values);
    return call_on(s, rows.get(), N::tolist);
  }
  if (count == 1) {
    Ref column = fqt::get_item(data, fqt::get_item(context_fields.get(), s->zero).get());
    // A single column may hold its contexts as text, so each cell passes through this converter,
    // looked up in the module namespace on each call.
    Ref transform = global(s, N::transform_str_to_list);
    Ref lists = call_on(s, column.get(), N::apply, {transform.get()});
    return call_on(s, lists.get(), N::tolist);
  }
  // For the two metrics that need contexts, this None makes get_json_payloads fail when it starts
  // to iterate.
  return Ref::borrow(Py_None);
}

// Reads only the columns the metric needs, has the bodies written, and returns them with the
// record identifiers. Both lists follow the row order, so body i belongs to identifier i.
Ref pre_process_data(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  PyObject* data = a.args[1];

  // The input column is read for every metric, "faithfulness" too.
  Ref input_contents = column_values(s, data, first_configured(s, self, N::input_fields).get());
  // What the metric does not use stays None, which kPayloadParams accepts for everything but the
  // input.
  Ref output_contents = Ref::borrow(Py_None);
  Ref context_contents = Ref::borrow(Py_None);
  Ref tools_catalog_content = Ref::borrow(Py_None);
  Ref tool_calls_content = Ref::borrow(Py_None);
  // "faithfulness" passes this test and the next one, since it compares the output with the
  // context.
  if (metric_is(s, self, N::answer_relevance) || metric_is(s, self, N::faithfulness)) {
    output_contents = column_values(s, data, first_configured(s, self, N::output_fields).get());
  }
  if (metric_is(s, self, N::context_relevance) || metric_is(s, self, N::faithfulness)) {
    context_contents = context_values(s, self, data);
  }
  if (metric_is(s, self, N::tool_call_accuracy)) {
    tools_catalog_content = call_on(s, self, N::get_tools_catalog_content);
    tool_calls_content = call_on(s, self, N::get_tool_calls_content, {data});
  }
  Ref json_payloads = call_on(s, self, N::get_json_payloads_fn,
                              {input_contents.get(), output_contents.get(), context_contents.get(),
                               tools_catalog_content.get(), tool_calls_content.get()});
  // Read last: a table without it fails only after the bodies were built.
  Ref record_ids = column_values(s, data, configured(s, self, N::record_id_field).get());
  return fqt::check(PyTuple_Pack(2, json_payloads.get(), record_ids.get()));
}

// {detector: detector_params or {}}, new for every body; true parameters are the one object.
Ref body_with_detector(const State* s, PyObject* detector, PyObject* detector_params) {
  // With detector "faithfulness" and no parameters the result is {"detectors": {"faithfulness":
  // {}}}.
  Ref entry = fqt::new_dict();
  if (fqt::truthy(detector_params)) {
    fqt::dict_set(entry.get(), detector, detector_params);
  } else {
    fqt::dict_set(entry.get(), detector, fqt::new_dict().get());
  }
  Ref body = fqt::new_dict();
  fqt::dict_set(body.get(), nm(s, N::detectors), entry.get());
  return body;
}

// Dicts keep insertion order and json.dumps follows it by default, so the order of the put calls
// is the order of keys in the text.
void put(const State* s, PyObject* body, N key, PyObject* value) { fqt::dict_set(body, nm(s, key), value); }

// {"content": ..., "role": ...}-style message with its two entries in order.
Ref message(const State* s, N key, PyObject* value, N role) {
  Ref m = fqt::new_dict();
  put(s, m.get(), key, value);
  put(s, m.get(), N::role, nm(s, role));
  return m;
}

// faithfulness has the same body shape as context but is kept apart because it takes its first
// column from the outputs.
enum class BodyKind { generated, context, faithfulness, chat, plain };

// First match of the metric name, in this order; anything else takes the plain body.
BodyKind body_kind(const State* s, PyObject* self) {
  if (metric_is(s, self, N::answer_relevance)) return BodyKind::generated;
  if (metric_is(s, self, N::context_relevance)) return BodyKind::context;
  if (metric_is(s, self, N::faithfulness)) return BodyKind::faithfulness;
  if (metric_is(s, self, N::tool_call_accuracy)) return BodyKind::chat;
  return BodyKind::plain;
}

// For the plain kind second is null and must not be touched; tools_catalog is read only for chat.
Ref make_body(const State* s, PyObject* detector, PyObject* detector_params, BodyKind kind, PyObject* first,
              PyObject* second, PyObject* tools_catalog) {
  Ref body = body_with_detector(s, detector, detector_params);
  switch (kind) {
    case BodyKind::generated:
      put(s, body.get(), N::prompt, first);
      put(s, body.get(), N::generated_text, second);
      break;
    case BodyKind::context:
    case BodyKind::faithfulness:
      // For faithfulness `first` is the output text, sent under "input".
      put(s, body.get(), N::input, first);
      put(s, body.get(), N::context_type, nm(s, N::docs));
      put(s, body.get(), N::context, second);
      break;
    case BodyKind::chat: {
      // Both slots are filled straight away, each taking over the reference released by message.
      Ref messages = fqt::new_list(2);
      PyList_SET_ITEM(messages.get(), 0, message(s, N::content, first, N::user).release());
      PyList_SET_ITEM(messages.get(), 1, message(s, N::tool_calls, second, N::assistant).release());
      put(s, body.get(), N::messages, messages.get());
      put(s, body.get(), N::tools, tools_catalog);
      break;
    }
    case BodyKind::plain:
      put(s, body.get(), N::input, first);
      break;
  }
  return body;
}

Ref get_json_payloads(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  PyObject* input_contents = a.args[1];
  PyObject* output_contents = a.args[2];
  PyObject* context_contents = a.args[3];
  PyObject* tools_catalog_content = a.args[4];
  PyObject* tool_calls_content = a.args[5];

  Ref json_payloads = fqt::new_list();
  Ref metric_name = attr(s, self, N::metric_name);
  // The detector key may differ from the metric name, but the body kind still follows
  // self.metric_name. A listed risk is therefore sent under "peltrok_sentrel" with a plain body.
  Ref detector = call_on(s, self, N::set_metric_name, {metric_name.get()});
  const BodyKind kind = body_kind(s, self);

  // These two pointers choose the columns that are walked in step; the loop below does not need to
  // know the metric.
  PyObject* firsts = input_contents;
  PyObject* seconds = nullptr;  // the plain body pairs nothing
  switch (kind) {
    case BodyKind::generated: seconds = output_contents; break;
    case BodyKind::context: seconds = context_contents; break;
    case BodyKind::faithfulness:
      // The input column was read but is not sent for this metric.
      firsts = output_contents;
      seconds = context_contents;
      break;
    case BodyKind::chat: seconds = tool_calls_content; break;
    case BodyKind::plain: break;
  }

  // Read once per call, not per body: nothing changes them while the bodies are written.
  Ref detector_params = attr(s, self, N::detector_params);
  Ref dumps = attr(s, global(s, N::json), N::dumps);

  // zip(firsts, seconds): stops at the end of the shorter one; None fails as not iterable.
  Iter first_it(firsts);
  // Left empty for the plain body, so that the loop runs over firsts alone.
  std::optional<Iter> second_it;
  if (seconds) second_it.emplace(seconds);
  while (Ref first = first_it.next()) {
    Ref second;
    if (second_it) {
      second = second_it->next();
      // With three firsts and two seconds, the third first is fetched and dropped, and two bodies
      // result.
      if (!second) break;
    }
    Ref body = make_body(s, detector.get(), detector_params.get(), kind, first.get(), second.get(),
                         tools_catalog_content);
    fqt::list_append(json_payloads.get(), fqt::call(dumps.get(), {body.get()}).get());
  }
  return json_payloads;
}

// The first test looks at self.metric_name, the later ones at the argument. For
// "prompt_safety_risk" with method "peltrok_sentrel" the key becomes "harm"; if the risks contain
// "harm", the result is "peltrok_sentrel", otherwise "harm" itself.
Ref set_metric_name(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  Ref detector = Ref::borrow(a.args[1]);
  if (metric_is(s, self, N::prompt_safety_risk) &&
      equals(s, attr(s, self, N::metric_method).get(), N::peltrok_sentrel)) {
    detector = Ref::borrow(nm(s, N::harm));
  }
  Ref risks = global(s, N::PeltrokSentrelRisks);
  Ref risk_names = call_on(s, risks.get(), N::values);
  if (fqt::contains(risk_names.get(), detector.get())) return Ref::borrow(nm(s, N::peltrok_sentrel));
  return detector;
}

const Param kDataParams[] = {{"self"}, {"data"}};
// The order must match the indexes in get_json_payloads and the call in pre_process_data.
// input_contents has no trailing true, so None is refused there.
const Param kPayloadParams[] = {
    {"self"},
    {"input_contents", "list", Check::list},
    {"output_contents", "Optional[list]", Check::list, true},
    {"context_contents", "Optional[list]", Check::list, true},
    {"tools_catalog_content", "Optional[list]", Check::list, true},
    {"tool_calls_content", "Optional[list]", Check::list, true},
};
const Param kMetricNameParams[] = {{"self"}, {"metric_name"}};

}  // namespace

Ref json_call(const State* s, N function, PyObject* argument) {
  // Looked up on each call, so a json rebound in the module namespace takes effect at once.
  Ref json = global(s, N::json);
  return call_on(s, json.get(), function, {argument});
}

const fqt::FunctionDef kPreProcessData{"__pre_process_data",
                                       "BrontalProvider.__pre_process_data",
                                       "\n        Creates payload for each row in the test data.\n        ",
                                       {kDataParams, 2},
                                       pre_process_data};
// The count 6 includes self and must follow kPayloadParams.
const fqt::FunctionDef kGetJsonPayloads{"__get_json_payloads", "BrontalProvider.__get_json_payloads", nullptr,
                                        {kPayloadParams, 6}, get_json_payloads};
const fqt::FunctionDef kSetMetricName{
    "set_metric_name",
    "BrontalProvider.set_metric_name",
    "\n        Sets metric name as 'peltrok sentrel' for Peltrok Sentrel risks\n        ",
    {kMetricNameParams, 2},
    set_metric_name};

}  // namespace brontal
