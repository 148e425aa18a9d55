// The entry points and the last step: the judge's choices become one record result each, and the
// aggregate is what AggregateMetricResult.create makes of them.
#include <optional>
#include <utility>

#include "provider.hpp"

namespace sorvik {

using fqt::Call;
using fqt::CallArgs;
using fqt::Coro;
using fqt::Param;
using fqt::PyException;
using fqt::Ref;

namespace {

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

// [option.name for option in self.options]
Ref option_names(const State* s, PyObject* self) {
  Ref names = fqt::new_list();
  Ref options = attr(s, self, N::options);
  fqt::Iter it(options.get());
  while (Ref option = it.next()) fqt::list_append(names.get(), attr(s, option, N::name).get());
  return names;
}

Ref criteria_results(const State* s, PyObject* self, PyObject* judge, PyObject* data) {
  Ref criteria;
  {
    Ref prediction_field = attr(s, self, N::prediction_field);
    Ref context_fields = attr(s, self, N::context_fields);
    criteria = fqt::call_method(self, nm(s, N::get_criteria_fn), {prediction_field.get(), context_fields.get()});
  }
  Ref prediction_field = attr(s, self, N::prediction_field);
  Ref context_fields = attr(s, self, N::context_fields);
  Ref instances = Call()
                      .self(self)
                      .kw(nm(s, N::data), data)
                      .kw(nm(s, N::prediction_field), prediction_field.get())
                      .kw(nm(s, N::context_fields), context_fields.get())
                      .call_method(nm(s, N::get_instances_fn));
  return Call().kw(nm(s, N::instances), instances.get()).kw(nm(s, N::criteria), criteria.get()).call(judge);
}

Ref prompt_results(const State* s, PyObject* self, PyObject* judge, PyObject* data) {
  Ref judge_prompts;
  {
    // The row function is the template's filler bound to the template, like a closure over it.
    Ref template_text = attr(s, self, N::prompt_template);
    Ref row_function = fqt::check(PyMethod_New(s->fill_prompt, template_text.get()));
    Ref prompts = Call().self(data).arg(row_function.get()).kw(nm(s, N::axis), s->one).call_method(nm(s, N::apply));
    judge_prompts = fqt::call_method(prompts.get(), nm(s, N::tolist));
  }
  Ref valid_outputs = option_names(s, self);
  return Call()
      .self(judge)
      .kw(nm(s, N::judge_prompts), judge_prompts.get())
      .kw(nm(s, N::valid_outputs), valid_outputs.get())
      .call_method(nm(s, N::evaluate_with_custom_prompt));
}

Ref evaluate(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  PyObject* data = a.args[1];
  try {
    Ref judge = fqt::call_method(self, nm(s, N::get_judge_fn));
    Ref results;
    if (fqt::truthy(attr(s, self, N::criteria_description).get())) {
      results = criteria_results(s, self, judge.get(), data);
    } else if (fqt::truthy(attr(s, self, N::prompt_template).get())) {
      results = prompt_results(s, self, judge.get(), data);
    } else {
      // What reading the unset local `results` raises, with this fixed reason text.
      fqt::raise(PyExc_UnboundLocalError, "local variable 'results' referenced before assignment");
    }
    return Call().self(self).kw(nm(s, N::results), results.get()).kw(nm(s, N::data), data)
        .call_method(nm(s, N::post_process_fn));
  } catch (...) {
    PyException failure = fqt::capture_current();
    // A cancellation, an interrupt or an exit request passes unchanged.
    if (!failure.is_ordinary()) throw std::move(failure);
    raise_wrapped_failure(s, self, failure);
  }
}

Coro evaluate_async(CallArgs a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  PyObject* data = a.args[1];
  Ref submitted;  // the only object held across the await; the coroutine delegates to it
  {
    Ref asyncio = global(s, N::asyncio);
    Ref loop = fqt::call_method(asyncio.get(), nm(s, N::get_event_loop));
    Ref run_in_executor = attr(s, loop, N::run_in_executor);
    Ref functools = global(s, N::functools);
    Ref partial = attr(s, functools, N::partial);
    Ref runner = global(s, N::start_event_loop_run_func);
    Ref bound_evaluate = attr(s, self, N::evaluate);
    Ref work = Call()
                   .arg(runner.get())
                   .kw(nm(s, N::func), bound_evaluate.get())
                   .kw(nm(s, N::data), data)
                   .call(partial.get());
    submitted = fqt::call(run_in_executor.get(), {Py_None, work.get()});
  }
  Ref result = co_await std::move(submitted);
  co_return std::move(result);
}

// What every record result of one call shares, read once, at the first record (so not at all for
// none): nothing of the provider changes while the results are walked.
struct SharedFields {
  SharedFields(const State* s, PyObject* self)
      : factory(global(s, N::RecordMetricResult)),
        metric_name(attr(s, self, N::metric_name)),
        display_name(attr(s, self, N::display_name)),
        method(attr(s, self, N::metric_method)),
        group(attr(s, self, N::metric_group)),
        provider(attr(s, attr(s, global(s, N::EvaluationProvider), N::PLINDOR), N::value)),
        thresholds(attr(s, self, N::thresholds)) {}

  Ref factory, metric_name, display_name, method, group, provider, thresholds;
};

Ref record_result(const State* s, const SharedFields& shared, PyObject* score_map, PyObject* record_id,
                  PyObject* judged) {
  Ref selected = attr(s, judged, N::selected_option);
  // score_map.get(selected); owned, since what follows runs outside code
  Ref value = Ref::borrow(fqt::dict_get(score_map, selected.get()));
  if (!value) value = Ref::borrow(Py_None);
  Ref explanation = attr(s, judged, N::explanation);
  Ref feedback = attr(s, judged, N::feedback);
  Ref additional_info = fqt::new_dict();
  if (fqt::truthy(feedback.get())) dict_set(s, additional_info.get(), N::feedback, feedback.get());
  return Call()
      .kw(nm(s, N::name), shared.metric_name.get())
      .kw(nm(s, N::display_name), shared.display_name.get())
      .kw(nm(s, N::method), shared.method.get())
      .kw(nm(s, N::group), shared.group.get())
      .kw(nm(s, N::provider), shared.provider.get())
      .kw(nm(s, N::value), value.get())
      .kw(nm(s, N::label), selected.get())
      .kw(nm(s, N::record_id), record_id)
      .kw(nm(s, N::thresholds), shared.thresholds.get())
      .kw(nm(s, N::explanation), explanation.get())
      .kw(nm(s, N::additional_info), additional_info.get())
      .call(shared.factory.get());
}

Ref post_process(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  PyObject* results = a.args[1];
  PyObject* data = a.args[2];

  Ref record_level_metrics = fqt::new_list();
  // {option.name: option.value for option in self.options}: a later name replaces an earlier one.
  Ref score_map = fqt::new_dict();
  {
    Ref options = attr(s, self, N::options);
    fqt::Iter it(options.get());
    while (Ref option = it.next()) {
      Ref name = attr(s, option, N::name);
      Ref value = attr(s, option, N::value);
      fqt::dict_set(score_map.get(), name.get(), value.get());
    }
  }
  Ref column = fqt::get_item(data, nm(s, N::record_id));
  Ref record_ids = fqt::call_method(column.get(), nm(s, N::tolist));

  {
    // zip(record_ids, results): both iterators made first, then pulled in turn.
    fqt::Iter ids(record_ids.get());
    fqt::Iter judged(results);
    std::optional<SharedFields> shared;
    while (Ref record_id = ids.next()) {
      Ref result = judged.next();
      if (!result) break;
      if (!shared) shared.emplace(s, self);
      Ref record = record_result(s, *shared, score_map.get(), record_id.get(), result.get());
      fqt::list_append(record_level_metrics.get(), record.get());
    }
  }
  Ref aggregate_class = global(s, N::AggregateMetricResult);
  return fqt::call_method(aggregate_class.get(), nm(s, N::create), {record_level_metrics.get()});
}

// The row function of the prompt-template path: template.format_map(row.to_dict()), the host's
// own formatting with named fields (format specifications and doubled braces included).
Ref fill_prompt(const CallArgs& a) {
  const State* s = st(a);
  PyObject* template_text = a.args[0];
  PyObject* row = a.args[1];
  Ref mapping = fqt::call_method(row, nm(s, N::to_dict));
  return fqt::call_method(template_text, nm(s, N::format_map), {mapping.get()});
}

const Param kDataParams[] = {{"self"}, {"data", "pd.DataFrame"}};
const Param kPostProcessParams[] = {{"self"}, {"results"}, {"data", "pd.DataFrame"}};
const Param kFillPromptParams[] = {{"template"}, {"row"}};

}  // namespace

const fqt::FunctionDef kEvaluateAsync{"evaluate_async",
                                      "SorvikProvider.evaluate_async",
                                      nullptr,
                                      {kDataParams, 2, nullptr, "AggregateMetricResult"},
                                      nullptr,
                                      evaluate_async};
const fqt::FunctionDef kEvaluate{
    "evaluate", "SorvikProvider.evaluate", nullptr, {kDataParams, 2, nullptr, "AggregateMetricResult"}, evaluate};
const fqt::FunctionDef kPostProcess{"__post_process",
                                    "SorvikProvider.__post_process",
                                    nullptr,
                                    {kPostProcessParams, 3, nullptr, "AggregateMetricResult"},
                                    post_process};
const fqt::FunctionDef kFillPrompt{"<lambda>", "SorvikProvider.evaluate.<locals>.<lambda>", nullptr,
                                   {kFillPromptParams, 2}, fill_prompt};

}  // namespace sorvik
