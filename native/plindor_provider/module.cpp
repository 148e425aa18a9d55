// Metrics library provider: module start-up, the column-mapping model and `PlindorProvider`.
//
// The module body binds its imports in order, makes the lazy module of the metrics library and
// reads the library's classes from it, sets the library's verbosity, then binds the model class,
// METRIC_TO_TEMPLATE and the provider class. Nothing is caught: a failing step fails the import.
#include "provider.hpp"

namespace plindor {

using fqt::Ref;

namespace {

// Each entry is one import statement handed to LazyModule; the second is two adjacent literals
// that the compiler joins, so a comma between them would break it. bind_library counts five
// entries in its array and loop, and both numbers have to change with this table.
const char* const kLazyStatements[] = {
    "from plindor.formats import ChatAPIFormat, Format",
    "from plindor.inference import AzureOpenAIInferenceEngine, OpenAiInferenceEngine, "
    "JorvelInferenceEngineGeneration, LiteLLMInferenceEngine",
    "from plindor.llm_as_judge import TaskBasedLLMasJudge",
    "from plindor.operator import SequentialOperator",
    "from plindor.stream import MultiStream",
};

// A class imported by a statement above becomes a module global only through its entry here, and
// global() then finds it by that name. A name that no statement imports fails at module start-up.
const N kLibraryNames[] = {
    N::ChatAPIFormat,       N::Format,           N::JorvelInferenceEngineGeneration,
    N::OpenAiInferenceEngine, N::AzureOpenAIInferenceEngine, N::TaskBasedLLMasJudge,
    N::SequentialOperator,  N::MultiStream,      N::LiteLLMInferenceEngine,
};

struct ColumnField {
  const char* name;
  const char* annotation;
};
// The annotation is Python source using Annotated and Field, which bind_imports has bound by then.
// Each default equals the field's own name, so PlindorColumnMapping() maps question to the column
// "question".
const ColumnField kColumnFields[] = {
    {"question", "Annotated[str, Field(default='question', description='Expected question column name by plindor')]"},
    {"answer", "Annotated[str, Field(default='answer', description='Expected answer column name by plindor')]"},
    {"contexts", "Annotated[str, Field(default='contexts', description='Expected contexts column name by plindor')]"},
    {"ground_truths",
     "Annotated[str, Field(default='ground_truths', description='Expected ground_truths column name by plindor')]"},
};

// Has to run before bind_library, which reads LazyModule and load, and before the class bodies,
// which need BaseModel and the typing names.
void bind_imports(const fqt::RuntimeState* rt) {
  fqt::import_module_into(rt, "asyncio");
  fqt::import_module_into(rt, "functools");
  fqt::import_into(rt, "typing", "Annotated");
  fqt::import_into(rt, "typing", "ClassVar");
  fqt::import_module_into(rt, "pandas", "pd");
  fqt::import_into(rt, "lazy_imports", "LazyModule");
  fqt::import_into(rt, "lazy_imports", "load");
  fqt::import_into(rt, "pydantic", "BaseModel");
  fqt::import_into(rt, "pydantic", "Field");
  // The library's logging module is loaded here, before the lazy module exists.
  fqt::import_into(rt, "plindor.logging_utils", "set_verbosity");
  fqt::import_into(rt, "fexlo_quilbo_tessk.config", "GenAIConfiguration");
  const char* enums = "fexlo_quilbo_tessk.entities.enums";
  fqt::import_into(rt, enums, "EvaluationProvider");
  fqt::import_into(rt, enums, "MetricGroup");
  fqt::import_into(rt, enums, "ModelProviderType");
  const char* results = "fexlo_quilbo_tessk.entities.evaluation_result";
  fqt::import_into(rt, results, "AggregateMetricResult");
  fqt::import_into(rt, results, "RecordMetricResult");
  const char* models = "fexlo_quilbo_tessk.entities.foundation_model";
  // These are the classes get_engine tests against; a new branch there needs its class bound here,
  // or the look-up fails when that test is reached.
  for (const char* name : {"AWSBedrockFoundationModel", "AzureOpenAIFoundationModel", "CustomFoundationModel",
                           "GoogleAIStudioFoundationModel", "OpenAIFoundationModel", "PortKeyGateway",
                           "VertexAIFoundationModel", "QbAIFoundationModel"}) {
    fqt::import_into(rt, models, name);
  }
  fqt::import_into(rt, "fexlo_quilbo_tessk.entities.llm_judge", "LLMJudge");
  fqt::import_into(rt, "fexlo_quilbo_tessk.entities.metric_threshold", "MetricThreshold");
  fqt::import_into(rt, "fexlo_quilbo_tessk.providers.inference_engines.custom_inference_engine",
                   "CustomFunctionInferenceEngine");
  fqt::import_into(rt, "fexlo_quilbo_tessk.providers.inference_engines.portkey_inference_engine",
                   "PortKeyInferenceEngine");
  fqt::import_into(rt, "fexlo_quilbo_tessk.utils.async_util", "start_event_loop_run_func");
  fqt::import_into(rt, "fexlo_quilbo_tessk.utils.python_utils", "transform_str_to_list");
}

// plindor_imports = LazyModule(*statements, name="lazy_plindor"); load(plindor_imports); then
// each library name read from the module global afresh.
void bind_library(const State* s) {
  Ref lazy_module_type = global(s, N::LazyModule);
  fqt::Call make;
  // Owns the five strings until the call is made: make borrows its arguments, so a Ref local to
  // the loop would leave it with dangling pointers.
  Ref statements[5];
  for (int i = 0; i < 5; ++i) {
    statements[i] = fqt::new_str(kLazyStatements[i]);
    make.arg(statements[i].get());
  }
  Ref lazy_name = fqt::new_str("lazy_plindor");
  Ref lazy = make.kw(nm(s, N::name), lazy_name.get()).call(lazy_module_type.get());
  fqt::set_global(&s->rt, nm(s, N::plindor_imports), lazy.get());
  lazy.reset();

  Ref load = global(s, N::load);
  Ref lazy_now = global(s, N::plindor_imports);
  fqt::call(load.get(), {lazy_now.get()});
  for (N name : kLibraryNames) {
    Ref imports = global(s, N::plindor_imports);
    // Attribute access on the lazy module yields the class, which is then stored as an ordinary
    // global, so later look-ups bypass the lazy module.
    Ref value = fqt::getattr(imports.get(), nm(s, name));
    fqt::set_global(&s->rt, nm(s, name), value.get());
  }
}

Ref make_column_mapping(const State* s) {
  Ref base = global(s, N::BaseModel);
  Ref bases = fqt::check(PyTuple_Pack(1, base.get()));
  fqt::ClassStatement body(&s->rt, "PlindorColumnMapping", bases.get());
  // Creates __annotations__ for the body, so it comes before the first annotate call.
  body.setup_annotations();
  Ref doc = fqt::new_str("\n    Column mapping expected by plindor\n    ");
  body.set("__doc__", doc.get());
  // Pydantic takes its field order from the annotations, so the order of kColumnFields is the
  // order of the model's fields.
  for (const ColumnField& field : kColumnFields) body.annotate(field.name, field.annotation);
  return fqt::finish_pydantic_model(body);
}

// The pointer to pairs carries no length, so count must equal the number of rows: a larger one
// reads past the table, a smaller one drops entries. A repeated key keeps the last value.
Ref text_pairs_dict(const char* const (*pairs)[2], int count) {
  Ref dict = fqt::new_dict();
  for (int i = 0; i < count; ++i) {
    Ref value = fqt::new_str(pairs[i][1]);
    fqt::check_status(PyDict_SetItemString(dict.get(), pairs[i][0], value.get()));
  }
  return dict;
}

// Keys are metric names; values lack the "_verbal" or "_numeric" ending, which get_llmaj_template
// appends.
Ref metric_to_template() {
  const char* const pairs[][2] = {
      {"faithfulness", "judge_with_question_simplified"},
      {"context_relevance", "judge_context_relevance_ares"},
      {"answer_correctness", "judge_loose_match_no_context"},
      {"answer_relevance", "judge_answer_relevance"},
  };
  return text_pairs_dict(pairs, 4);
}

Ref text_set(std::initializer_list<const char*> items) {
  Ref set = fqt::check(PySet_New(nullptr));
  // PySet_Add takes its own reference, so the temporary string may go at the end of the statement;
  // a repeated item is simply kept once.
  for (const char* item : items) fqt::check_status(PySet_Add(set.get(), fqt::new_str(item).get()));
  return set;
}

// Builds new sets at import, held by one class attribute and thus shared by the provider's
// instances. answer_relevance has no entry, so readers must allow for a missing key.
Ref clip_metric_methods() {
  Ref table = fqt::new_dict();
  fqt::check_status(PyDict_SetItemString(table.get(), "context_relevance",
                                         text_set({"sentence_bert_bge", "sentence_bert_mini_lm"}).get()));
  fqt::check_status(PyDict_SetItemString(table.get(), "faithfulness", text_set({"sentence_bert_mini_lm"}).get()));
  fqt::check_status(
      PyDict_SetItemString(table.get(), "answer_correctness", text_set({"sentence_bert_mini_lm"}).get()));
  return table;
}

Ref make_provider_class(PyObject* module, const State* s) {
  fqt::ClassStatement body(&s->rt, "PlindorProvider");
  body.setup_annotations();
  body.annotate("CLIP_METRIC_METHODS", "ClassVar[dict[str, set[str]]]");
  body.set(nm(s, N::CLIP_METRIC_METHODS), clip_metric_methods().get());

  // The one default list of `thresholds`, shared by every provider made without it.
  Ref init_defaults = fqt::check(PyTuple_Pack(5, Py_None, Py_None, Py_None, Py_None, fqt::new_list().get()));
  // __init__ is added apart from the rest because it carries defaults; the tuple holds its own
  // reference to the list, so the list outlives the temporary that made it.
  body.method(module, kInit, init_defaults.get());
  // The other members in the order of the class body.
  body.methods(module,
               {&kEvaluateAsync, &kEvaluate, &kGeneratePlindorMetric, &kGetEngine, &kGetLlmajTemplate, &kGetLlmajFormat,
                &kGetLlmajMetric, &kPreProcessData, &kComputeMetric, &kPostProcess});
  return body.finish();
}

// boundary_status turns a C++ exception into the status the interpreter expects, so the steps
// inside need no error checks. Their order matters: names and constants first, then imports, the
// library, and last the classes built from both.
int exec_module(PyObject* module) {
  return fqt::boundary_status([&] {
    State* s = fqt::init_module_state<State>(module, N_texts);
    // release() hands the reference over to the state, whose fields are raw pointers; without it
    // the object would lose its owner with the temporary Ref.
    s->zero = fqt::new_int(0).release();
    s->four = fqt::new_int(4).release();
    s->twenty = fqt::new_int(20).release();
    s->float_zero = fqt::new_float(0.0).release();
    s->builtin_round = fqt::capture_builtin_round(&s->rt).release();
    s->kw_record = fqt::new_tuple({nm(s, N::name), nm(s, N::display_name), nm(s, N::method), nm(s, N::group),
                                   nm(s, N::provider), nm(s, N::value), nm(s, N::record_id), nm(s, N::thresholds)})
                       .release();
    s->kw_aggregate =
        fqt::new_tuple({nm(s, N::name), nm(s, N::display_name), nm(s, N::method), nm(s, N::group), nm(s, N::provider),
                        nm(s, N::value), nm(s, N::total_records), nm(s, N::record_level_metrics), nm(s, N::min),
                        nm(s, N::max), nm(s, N::mean), nm(s, N::thresholds)})
            .release();

    bind_imports(&s->rt);
    bind_library(s);
    Ref set_verbosity = global(s, N::set_verbosity);
    fqt::call(set_verbosity.get(), {nm(s, N::warning)});

    fqt::set_global(&s->rt, nm(s, N::PlindorColumnMapping), make_column_mapping(s).get());
    fqt::set_global(&s->rt, nm(s, N::METRIC_TO_TEMPLATE), metric_to_template().get());
    fqt::set_global(&s->rt, nm(s, N::PlindorProvider), make_provider_class(module, s).get());
    return 0;
  });
}

}  // namespace

// The comparison may return any object, whose truth value is then taken and may itself raise. NaN
// compared with itself gives false even for the same object, which PyObject_RichCompareBool would
// call equal.
bool host_equal(PyObject* a, PyObject* b) {
  Ref result = fqt::check(PyObject_RichCompare(a, b, Py_EQ));
  return fqt::truthy(result.get());
}

// With the builtin, 0.123456 gives 0.1235, and 0.03125, an exact tie, goes to the even digit and
// gives 0.0312.
Ref round4(const State* s, PyObject* x) {
  fqt::GlobalRound round = fqt::lookup_round(&s->rt, nm(s, N::round), s->builtin_round);
  // A NumPy float would round by its own arithmetic; the interpreter's round judges the exact
  // stored value, so the builtin gets the value as a plain float. A replaced round gets x itself.
  if (round.builtin && PyFloat_Check(x) && !PyFloat_CheckExact(x)) {
    // numpy.float64 derives from Python's float and is converted here; numpy.float32 does not and
    // is passed on unchanged, as is an exact float.
    Ref plain = fqt::new_float(PyFloat_AsDouble(x));
    return fqt::round_with(round, plain.get(), s->four);
  }
  return fqt::round_with(round, x, s->four);
}

}  // namespace plindor

FQT_DEFINE_MODULE(plindor_provider, plindor::State, plindor::exec_module)
