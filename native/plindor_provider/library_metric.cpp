// The library metric: a catalog text, or for the method "llm_as_judge" a task-based judge with
// its template, task, main score, prediction field and chat format. Every call makes new objects.
#include "provider.hpp"

namespace plindor {

using fqt::Call;
using fqt::CallArgs;
using fqt::Check;
using fqt::Param;
using fqt::Ref;

namespace {

// Pieces joined with nothing between them, each formatted as an f-string formats it.
Ref join(std::initializer_list<PyObject*> pieces) {
  // The empty start makes the result a str even when no pieces are given.
  Ref out = fqt::new_str("");
  for (PyObject* piece : pieces) {
    // An exact str is taken as it stands; anything else, a str subclass included, goes through its
    // __format__ with an empty spec, so an enum or a subclass may render its own text.
    Ref text = PyUnicode_CheckExact(piece) ? Ref::borrow(piece) : fqt::check(PyObject_Format(piece, nullptr));
    out = fqt::check(PyUnicode_Concat(out.get(), text.get()));
  }
  return out;
}

// Returns either a catalog string or a judge object; compute_metric places it unchanged as the one
// step of a SequentialOperator. metric_prefix plays no part in the judge case.
Ref generate_plindor_metric(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  PyObject* metric_name = a.args[1];
  PyObject* metric_prefix = a.args[2];

  Ref method = attr(s, self, N::metric_method);
  if (host_equal(method.get(), nm(s, N::llm_as_judge))) {
    return Call().self(self).kw(nm(s, N::metric_name), metric_name).call_method(nm(s, N::get_llmaj_metric_fn));
  }
  // f"{metric_prefix}.{metric_name}.{self.metric_method}"
  Ref method_now = attr(s, self, N::metric_method);
  // For example prefix "metrics.p", name "faithfulness" and method "m" give
  // "metrics.p.faithfulness.m".
  return join({metric_prefix, nm(s, N::dot), metric_name, nm(s, N::dot), method_now.get()});
}

Ref get_llmaj_metric(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  PyObject* metric_name = a.args[1];

  Ref judge_type = global(s, N::TaskBasedLLMasJudge);
  // Engine, format and template are obtained through the instance, in this order, so an
  // unsupported judge model raises before METRIC_TO_TEMPLATE is consulted.
  Ref engine = call_on(s, self, N::get_engine_fn);
  Ref format = call_on(s, self, N::get_llmaj_format_fn);
  Ref template_text =
      Call().self(self).kw(nm(s, N::metric_name), metric_name).call_method(nm(s, N::get_llmaj_template_fn));
  // For metric_name "faithfulness" the task becomes "tasks.rag_eval.faithfulness.binary" and the
  // main score "faithfulness_judge".
  Ref tasks_prefix = fqt::new_str("tasks.rag_eval.");
  Ref binary = fqt::new_str(".binary");
  Ref task = join({tasks_prefix.get(), metric_name, binary.get()});
  Ref judge_suffix = fqt::new_str("_judge");
  Ref main_score = join({metric_name, judge_suffix.get()});
  Ref mapping = attr(s, self, N::column_mapping);
  // context_relevance is judged on the contexts, so its prediction is that column; the other
  // metrics are judged on the answer. Only the chosen attribute of the mapping is read.
  Ref prediction_field = host_equal(metric_name, nm(s, N::context_relevance)) ? attr(s, mapping, N::contexts)
                                                                               : attr(s, mapping, N::answer);
  Ref fields_mapping = fqt::new_dict();
  return Call()
      .kw(nm(s, N::inference_model), engine.get())
      .kw(nm(s, N::format), format.get())
      .kw(nm(s, N::template_), template_text.get())
      .kw(nm(s, N::task), task.get())
      .kw(nm(s, N::main_score), main_score.get())
      .kw(nm(s, N::prediction_field), prediction_field.get())
      .kw(nm(s, N::infer_log_probs), Py_False)
      .kw(nm(s, N::judge_to_generator_fields_mapping), fields_mapping.get())
      .call(judge_type.get());
}

// Joins the fixed prefix, the metric, its entry in METRIC_TO_TEMPLATE and a suffix: "faithfulness"
// gives "templates.rag_eval.faithfulness.judge_with_question_simplified_verbal",
// "answer_relevance" gives "templates.rag_eval.answer_relevance.judge_answer_relevance_numeric".
Ref get_llmaj_template(const CallArgs& a) {
  const State* s = st(a);
  PyObject* metric_name = a.args[1];
  Ref templates = global(s, N::METRIC_TO_TEMPLATE);
  // The table is a plain dict, so a metric without an entry raises KeyError; a new judge metric
  // needs its row there first.
  Ref template_name = fqt::get_item(templates.get(), metric_name);
  Ref suffix = fqt::new_str(host_equal(metric_name, nm(s, N::faithfulness)) ? "_verbal" : "_numeric");
  Ref prefix = fqt::new_str("templates.rag_eval.");
  return join({prefix.get(), metric_name, nm(s, N::dot), template_name.get(), suffix.get()});
}

// The comparison uses the provider's type, not the model's class as get_engine does, so the two
// choices are made independently. In the other cases None is passed on as the format.
Ref get_llmaj_format(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  Ref judge = attr(s, self, N::llm_judge);
  Ref model = attr(s, judge, N::model);
  Ref provider = attr(s, model, N::provider);
  Ref type = attr(s, provider, N::type);
  Ref openai = attr(s, global(s, N::ModelProviderType), N::OPENAI);
  if (host_equal(type.get(), openai.get())) {
    Ref format_type = global(s, N::ChatAPIFormat);
    return fqt::call(format_type.get());
  }
  return Ref::borrow(Py_None);
}

const Param kSelfOnly[] = {{"self"}};
const Param kNameParams[] = {{"self"}, {"metric_name", "str", Check::str}};
// The position in each table is the index used in a.args, metric_name at 1 and metric_prefix at 2,
// so reordering entries means changing the bodies too.
const Param kNamePrefixParams[] = {{"self"}, {"metric_name", "str", Check::str}, {"metric_prefix", "str", Check::str}};

}  // namespace

const fqt::FunctionDef kGeneratePlindorMetric{"__generate_plindor_metric",
                                              "PlindorProvider.__generate_plindor_metric",
                                              nullptr,
                                              {kNamePrefixParams, 3},
                                              generate_plindor_metric};
const fqt::FunctionDef kGetLlmajMetric{"__get_llmaj_metric", "PlindorProvider.__get_llmaj_metric", nullptr,
                                       {kNameParams, 2}, get_llmaj_metric};
const fqt::FunctionDef kGetLlmajTemplate{"__get_llmaj_template", "PlindorProvider.__get_llmaj_template", nullptr,
                                         {kNameParams, 2}, get_llmaj_template};
const fqt::FunctionDef kGetLlmajFormat{"__get_llmaj_format", "PlindorProvider.__get_llmaj_format", nullptr,
                                       {kSelfOnly, 1}, get_llmaj_format};

}  // namespace plindor
