// Shared declarations of the metrics library provider module: interned names, module state,
// small helpers and the operations of `PlindorProvider`, one source file per concern.
#pragma once

#include "fqt/fqt.hpp"

namespace plindor {

// Each row pairs a C++ identifier, used as N::identifier, with the exact Python text it stands
// for. The two differ where the text is a C++ keyword or already taken, as with template_ for
// "template" and scoring_fn_attr for "_scoring_fn" beside scoring_fn. A misspelt text compiles and
// fails only when looked up. Private operations are spelled in full,
// "_PlindorProvider__compute_metric", because Python mangles such names in class bodies but not in
// strings; renaming the class means changing those rows. Notes between rows must be block
// comments: a line comment would swallow the continued rows after it.
#define PLINDOR_NAMES(X)                                                          \
  /* module globals, looked up at each use */                                     \
  X(asyncio, "asyncio")                                                           \
  X(functools, "functools")                                                       \
  X(pd, "pd")                                                                     \
  X(LazyModule, "LazyModule")                                                     \
  X(load, "load")                                                                 \
  X(BaseModel, "BaseModel")                                                       \
  X(set_verbosity, "set_verbosity")                                               \
  X(EvaluationProvider, "EvaluationProvider")                                     \
  X(ModelProviderType, "ModelProviderType")                                       \
  X(AggregateMetricResult, "AggregateMetricResult")                               \
  X(RecordMetricResult, "RecordMetricResult")                                     \
  X(AWSBedrockFoundationModel, "AWSBedrockFoundationModel")                       \
  X(AzureOpenAIFoundationModel, "AzureOpenAIFoundationModel")                     \
  X(CustomFoundationModel, "CustomFoundationModel")                               \
  X(GoogleAIStudioFoundationModel, "GoogleAIStudioFoundationModel")               \
  X(OpenAIFoundationModel, "OpenAIFoundationModel")                               \
  X(PortKeyGateway, "PortKeyGateway")                                             \
  X(VertexAIFoundationModel, "VertexAIFoundationModel")                           \
  X(QbAIFoundationModel, "QbAIFoundationModel")                                   \
  X(CustomFunctionInferenceEngine, "CustomFunctionInferenceEngine")               \
  X(PortKeyInferenceEngine, "PortKeyInferenceEngine")                             \
  X(start_event_loop_run_func, "start_event_loop_run_func")                       \
  X(transform_str_to_list, "transform_str_to_list")                               \
  X(plindor_imports, "plindor_imports")                                           \
  X(ChatAPIFormat, "ChatAPIFormat")                                               \
  X(Format, "Format")                                                             \
  X(JorvelInferenceEngineGeneration, "JorvelInferenceEngineGeneration")           \
  X(OpenAiInferenceEngine, "OpenAiInferenceEngine")                               \
  X(AzureOpenAIInferenceEngine, "AzureOpenAIInferenceEngine")                     \
  X(TaskBasedLLMasJudge, "TaskBasedLLMasJudge")                                   \
  X(SequentialOperator, "SequentialOperator")                                     \
  X(MultiStream, "MultiStream")                                                   \
  X(LiteLLMInferenceEngine, "LiteLLMInferenceEngine")                             \
  X(PlindorColumnMapping, "PlindorColumnMapping")                                 \
  X(METRIC_TO_TEMPLATE, "METRIC_TO_TEMPLATE")                                     \
  X(PlindorProvider, "PlindorProvider")                                           \
  X(round, "round")                                                               \
  X(min, "min")                                                                   \
  X(max, "max")                                                                   \
  /* operations, reached through the instance */                                  \
  X(evaluate, "evaluate")                                                         \
  X(generate_plindor_metric_fn, "_PlindorProvider__generate_plindor_metric")     \
  X(get_engine_fn, "_PlindorProvider__get_ai_evaluator_inference_engine")        \
  X(get_llmaj_template_fn, "_PlindorProvider__get_llmaj_template")               \
  X(get_llmaj_format_fn, "_PlindorProvider__get_llmaj_format")                   \
  X(get_llmaj_metric_fn, "_PlindorProvider__get_llmaj_metric")                   \
  X(pre_process_data_fn, "_PlindorProvider__pre_process_data")                   \
  X(compute_metric_fn, "_PlindorProvider__compute_metric")                       \
  X(post_process_fn, "_PlindorProvider__post_process")                           \
  /* provider attributes and class constants */                                   \
  X(configuration, "configuration")                                               \
  X(configuration_, "configuration_")                                             \
  X(metric_name, "metric_name")                                                   \
  X(metric_display_name, "metric_display_name")                                   \
  X(metric_method, "metric_method")                                               \
  X(metric_group, "metric_group")                                                 \
  X(column_mapping, "column_mapping")                                             \
  X(llm_judge, "llm_judge")                                                       \
  X(metric_alias, "metric_alias")                                                 \
  X(metric_prefix, "metric_prefix")                                               \
  X(thresholds, "thresholds")                                                     \
  X(CLIP_METRIC_METHODS, "CLIP_METRIC_METHODS")                                   \
  /* attributes and keywords of outside objects */                                \
  X(input_fields, "input_fields")                                                 \
  X(output_fields, "output_fields")                                               \
  X(context_fields, "context_fields")                                             \
  X(reference_fields, "reference_fields")                                         \
  X(record_id_field, "record_id_field")                                           \
  X(question, "question")                                                         \
  X(answer, "answer")                                                             \
  X(contexts, "contexts")                                                         \
  X(ground_truths, "ground_truths")                                               \
  X(columns, "columns")                                                           \
  X(tolist, "tolist")                                                             \
  X(DataFrame, "DataFrame")                                                       \
  X(dtype, "dtype")                                                               \
  X(object_, "object")                                                            \
  X(to_dict, "to_dict")                                                           \
  X(orient, "orient")                                                             \
  X(records, "records")                                                           \
  X(mean, "mean")                                                                 \
  X(from_iterables, "from_iterables")                                             \
  X(copying, "copying")                                                           \
  X(steps, "steps")                                                               \
  X(get_event_loop, "get_event_loop")                                             \
  X(run_in_executor, "run_in_executor")                                           \
  X(partial, "partial")                                                           \
  X(data, "data")                                                                 \
  X(result, "result")                                                             \
  X(model, "model")                                                               \
  X(provider, "provider")                                                         \
  X(type, "type")                                                                 \
  X(credentials, "credentials")                                                   \
  X(model_dump, "model_dump")                                                     \
  X(by_alias, "by_alias")                                                         \
  X(model_id, "model_id")                                                         \
  X(model_name, "model_name")                                                     \
  X(project_id, "project_id")                                                     \
  X(space_id, "space_id")                                                         \
  X(url, "url")                                                                   \
  X(api_key, "api_key")                                                           \
  X(version, "version")                                                           \
  X(username, "username")                                                         \
  X(instance_id, "instance_id")                                                   \
  X(password, "password")                                                         \
  X(parameters, "parameters")                                                     \
  X(scoring_fn_attr, "_scoring_fn")                                               \
  X(scoring_fn, "scoring_fn")                                                     \
  X(context, "context")                                                           \
  X(num_parallel_requests, "num_parallel_requests")                               \
  X(OPENAI, "OPENAI")                                                             \
  X(PLINDOR, "PLINDOR")                                                           \
  X(value, "value")                                                               \
  X(inference_model, "inference_model")                                           \
  X(format, "format")                                                             \
  X(template_, "template")                                                        \
  X(task, "task")                                                                 \
  X(main_score, "main_score")                                                     \
  X(prediction_field, "prediction_field")                                         \
  X(infer_log_probs, "infer_log_probs")                                           \
  X(judge_to_generator_fields_mapping, "judge_to_generator_fields_mapping")       \
  X(name, "name")                                                                 \
  X(display_name, "display_name")                                                 \
  X(method, "method")                                                             \
  X(group, "group")                                                               \
  X(record_id, "record_id")                                                       \
  X(total_records, "total_records")                                               \
  X(record_level_metrics, "record_level_metrics")                                 \
  /* texts: library keys, metric names, template pieces */                        \
  X(metadata, "metadata")                                                         \
  X(data_classification_policy, "data_classification_policy")                     \
  X(public_, "public")                                                            \
  X(test, "test")                                                                 \
  X(score, "score")                                                               \
  X(instance, "instance")                                                         \
  X(llm_as_judge, "llm_as_judge")                                                 \
  X(faithfulness, "faithfulness")                                                 \
  X(context_relevance, "context_relevance")                                       \
  X(custom_fn, "custom_fn")                                                       \
  X(warning, "warning")                                                           \
  X(dot, ".")

// Expands the rows into the enumeration N, the count N_count that sizes State::names, and the
// texts N_texts that exec_module hands to init_module_state. Identifier, index and text come from
// the same row, so they cannot drift apart when rows are added or moved.
FQT_NAMES(N, PLINDOR_NAMES)

// Module state: object pointers only, after the runtime's own.
struct State {
  // Its address is what the import, global, class and rounding helpers take as their first
  // argument, as &s->rt. It is set up by init_module_state before exec_module fills the fields
  // below.
  fqt::RuntimeState rt;
  // One slot per row of PLINDOR_NAMES, read through nm(s, N::x). The slots have to be filled
  // before the keyword tuples are built, since those are made from them.
  PyObject* names[N_count];
  // This and the next constants are made once in exec_module and kept as owned references, so a
  // use needs no allocation and must not release them.
  PyObject* zero;         // 0
  // Passing the places matters beyond precision: round(0.87) is the int 1, while round(0.87, 4)
  // stays the float 0.87.
  PyObject* four;         // 4, the places of every rounding
  // Used by get_engine when the attribute is missing altogether; a model that sets it to None or 0
  // has that value passed on.
  PyObject* twenty;       // the custom engine's parallel requests when the model sets none
  // Kept apart from zero because the two compare equal but differ in type: taking the larger of
  // -0.2 and this gives the float 0.0, where the integer would give 0.
  PyObject* float_zero;   // 0.0, the floor of clipped scores
  // round4 uses it to tell whether the name round still means the builtin. It is captured before
  // bind_imports runs, so a replacement installed by one of those imports is not taken for the
  // builtin.
  PyObject* builtin_round;  // builtins.round as it was at import (fqt::capture_builtin_round)
  // The keyword names of the result entities, made once: they never change.
  PyObject* kw_record;     // name, display_name, method, group, provider, value, record_id, thresholds
  // The first six names are those of kw_record in the same order, and thresholds closes both.
  // exec_module writes the tuples out by hand, so a change in order or content there has to be
  // matched wherever values are lined up with these names.
  PyObject* kw_aggregate;  // name, display_name, method, group, provider, value, total_records,
                           // record_level_metrics, min, max, mean, thresholds
};

// Comes after State and N because it names both; the sources then reach state and names in the
// form nm(s, N::x) or attr(s, object, N::x).
FQT_MODULE_NAMES(State, N)
// bool(a == b), by the host's equality with no identity shortcut.
bool host_equal(PyObject* a, PyObject* b);
// round(x, 4) with the interpreter's own rounding of the exact stored value, `round` looked up
// at this use.
fqt::Ref round4(const State* s, PyObject* x);

// The operations, in the order the class defines them.
extern const fqt::FunctionDef kInit;
// extern is needed: a const object at namespace scope has internal linkage in C++, and this
// declaration, seen by the defining source through the header, makes the one definition visible to
// module.cpp.
extern const fqt::FunctionDef kEvaluateAsync;
// A declaration alone adds nothing to the class: make_provider_class lists the address of each
// operation, and a new one has to be entered there as well.
extern const fqt::FunctionDef kEvaluate;
// compute_metric calls it with metric_alias as metric_name when the alias is truthy, otherwise
// with the provider's own metric_name, so the alias decides the catalog path while the result
// column keeps the provider's name.
extern const fqt::FunctionDef kGeneratePlindorMetric;
// Builds a new engine at each call and raises when the judge's model matches no supported class;
// get_llmaj_metric calls it before anything else on the instance.
extern const fqt::FunctionDef kGetEngine;
// Works from metric_name alone and reads no attribute of the provider, so its result changes only
// with the global METRIC_TO_TEMPLATE.
extern const fqt::FunctionDef kGetLlmajTemplate;
// Gives a new ChatAPIFormat for a provider of type OPENAI and None for others; callers have to
// accept None.
extern const fqt::FunctionDef kGetLlmajFormat;
// Gathers the results of the engine, format and template operations into one TaskBasedLLMasJudge,
// and is reached from generate_plindor_metric when metric_method equals "llm_as_judge".
extern const fqt::FunctionDef kGetLlmajMetric;
extern const fqt::FunctionDef kPreProcessData;
// Returns a table with the score column and record_id, one row per scored instance. Identifiers
// are paired by position: ids ["a", "b"] with three scores give "a", "b" and None. The pairing
// holds only while the library keeps the order of the records. If metric_name is itself
// "record_id", the identifiers replace the scores.
extern const fqt::FunctionDef kComputeMetric;
extern const fqt::FunctionDef kPostProcess;

}  // namespace plindor
