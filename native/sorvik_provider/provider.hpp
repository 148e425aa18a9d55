// Shared declarations of the criteria judge provider module: interned names, module state,
// small helpers and the operations of `SorvikProvider`, one source file per concern.
#pragma once

#include "fqt/fqt.hpp"

namespace sorvik {

// Each X(identifier, text) row pairs a C++ enumerator with the Python string it stands for, so
// that lookups, attribute reads, keywords and dict keys share strings made once per module. The
// two spellings differ where the text cannot serve as an identifier: `public_` gives "public",
// `open_ai` gives "open-ai", `open_brace` gives "{". The `_SorvikProvider__` texts are written out
// in their mangled form, because Python mangles private names when it compiles a class body, not
// when a name is looked up by string. Section notes use block comments, since a line comment would
// swallow the rows joined to it by the backslashes.
#define SORVIK_NAMES(X)                                                     \
  /* module globals, looked up at each use */                               \
  X(asyncio, "asyncio")                                                     \
  X(functools, "functools")                                                 \
  X(re, "re")                                                               \
  X(LazyModule, "LazyModule")                                               \
  X(load, "load")                                                           \
  X(EvaluationProvider, "EvaluationProvider")                               \
  X(AggregateMetricResult, "AggregateMetricResult")                         \
  X(RecordMetricResult, "RecordMetricResult")                               \
  X(AzureOpenAIFoundationModel, "AzureOpenAIFoundationModel")               \
  X(OpenAIFoundationModel, "OpenAIFoundationModel")                         \
  X(PortKeyGateway, "PortKeyGateway")                                       \
  X(QbAIFoundationModel, "QbAIFoundationModel")                             \
  X(PortKeyInferenceEngine, "PortKeyInferenceEngine")                       \
  X(start_event_loop_run_func, "start_event_loop_run_func")                 \
  X(sv_imports, "sv_imports")                                               \
  X(SVCriteria, "SVCriteria")                                               \
  X(SVCriteriaOption, "SVCriteriaOption")                                   \
  X(DirectInstance, "DirectInstance")                                       \
  X(DirectJudge, "DirectJudge")                                             \
  X(CrossProviderInferenceEngine, "CrossProviderInferenceEngine")           \
  X(VARIABLES_PATTERN, "VARIABLES_PATTERN")                                 \
  /* operations, reached through the instance */                            \
  X(evaluate, "evaluate")                                                   \
  X(get_judge_fn, "_SorvikProvider__get_judge")                             \
  X(get_instances_fn, "_SorvikProvider__get_instances")                     \
  X(get_inference_engine_params_fn, "_SorvikProvider__get_inference_engine_params") \
  X(get_criteria_fn, "_SorvikProvider__get_criteria")                       \
  X(post_process_fn, "_SorvikProvider__post_process")                       \
  /* provider attributes */                                                 \
  X(metric_name, "metric_name")                                             \
  X(display_name, "display_name")                                           \
  X(value_type, "value_type")                                               \
  X(llm_judge, "llm_judge")                                                 \
  X(criteria_description, "criteria_description")                           \
  X(prompt_template, "prompt_template")                                     \
  X(options, "options")                                                     \
  X(context_fields, "context_fields")                                       \
  X(prediction_field, "prediction_field")                                   \
  X(metric_group, "metric_group")                                           \
  X(metric_method, "metric_method")                                         \
  X(thresholds, "thresholds")                                               \
  /* attributes and keywords of outside objects */                          \
  X(name, "name")                                                           \
  X(model, "model")                                                         \
  X(provider, "provider")                                                   \
  X(credentials, "credentials")                                             \
  X(url, "url")                                                             \
  X(api_key, "api_key")                                                     \
  X(version, "version")                                                     \
  X(username, "username")                                                   \
  X(instance_id, "instance_id")                                             \
  X(password, "password")                                                   \
  X(project_id, "project_id")                                               \
  X(space_id, "space_id")                                                   \
  X(model_id, "model_id")                                                   \
  X(model_dump, "model_dump")                                               \
  X(inference_engine, "inference_engine")                                   \
  X(generate_feedback, "generate_feedback")                                 \
  X(description, "description")                                            \
  X(value, "value")                                                         \
  X(score, "score")                                                         \
  X(replace, "replace")                                                     \
  X(sub, "sub")                                                             \
  X(context, "context")                                                     \
  X(response, "response")                                                   \
  X(to_dict, "to_dict")                                                     \
  X(orient, "orient")                                                       \
  X(records, "records")                                                     \
  X(tolist, "tolist")                                                       \
  X(apply, "apply")                                                         \
  X(axis, "axis")                                                           \
  X(format_map, "format_map")                                               \
  X(instances, "instances")                                                 \
  X(criteria, "criteria")                                                   \
  X(evaluate_with_custom_prompt, "evaluate_with_custom_prompt")             \
  X(judge_prompts, "judge_prompts")                                         \
  X(valid_outputs, "valid_outputs")                                         \
  X(results, "results")                                                     \
  X(data, "data")                                                           \
  X(selected_option, "selected_option")                                     \
  X(explanation, "explanation")                                             \
  X(feedback, "feedback")                                                   \
  X(method, "method")                                                       \
  X(group, "group")                                                         \
  X(label, "label")                                                         \
  X(record_id, "record_id")                                                 \
  X(additional_info, "additional_info")                                     \
  X(PLINDOR, "PLINDOR")                                                     \
  X(create, "create")                                                       \
  X(get_event_loop, "get_event_loop")                                       \
  X(run_in_executor, "run_in_executor")                                     \
  X(partial, "partial")                                                     \
  X(func, "func")                                                           \
  /* engine settings: keys and texts */                                     \
  X(seed, "seed")                                                           \
  X(data_classification_policy, "data_classification_policy")               \
  X(public_, "public")                                                      \
  X(provider_specific_args, "provider_specific_args")                       \
  X(api_base, "api_base")                                                   \
  X(quilbo, "quilbo")                                                       \
  X(open_ai, "open-ai")                                                     \
  X(max_requests_per_second, "max_requests_per_second")                     \
  X(temperature, "temperature")                                             \
  X(open_brace, "{")                                                        \
  X(close_brace, "}")                                                       \
  X(group_template, "\\1")

// Turns the table into the enumeration `N`, its count `N_count` and the string array `N_texts`. A
// row's position is its index, so enumerators, texts and the slots in `State::names` stay in step
// as long as rows are edited in the table alone. A new row needs a trailing backslash unless it is
// the last one.
FQT_NAMES(N, SORVIK_NAMES)

// Module state: object pointers only, after the runtime's own.
struct State {
  // `exec_module` passes the address of this member to the import and `set_global` calls, which is
  // how they reach the module namespace to bind a name there.
  fqt::RuntimeState rt;
  // One slot per row of the name table, indexed by `N` and read through `nm(s, N::...)`. The size
  // comes from `N_count`, so adding a row widens the array with no edit here.
  PyObject* names[N_count];
  // The integer object 0, made once in `exec_module` before the imports start. `release()` hands
  // the reference to the state, so code that reads this pointer borrows it and must take its own
  // reference before giving it to something that steals one.
  PyObject* zero;
  // The integer object 1, made and owned in the same way as `zero`.
  PyObject* one;
  // Kept as a ready Python integer, so putting it into a dict or passing it as an argument needs
  // no conversion from a C++ number.
  PyObject* seed_value;    // 36
  // Built once from `kFillPrompt` by `make_function`, and held here instead of in the module
  // namespace, so rebinding a module global does not change it. Its definition expects a template
  // to be bound to it first; the row is what remains to be supplied.
  PyObject* fill_prompt;   // the row function of the prompt-template path
};

// This has to follow `State` and `N`, which it takes as arguments, and come before `dict_set`,
// which calls `nm`. Together with `FQT_NAMES` it supplies the short helpers used by the module's
// sources, such as `nm` for an interned name and `global` for a lookup in the module namespace.
FQT_MODULE_NAMES(State, N)
inline void dict_set(const State* s, PyObject* dict, N key, PyObject* value) { fqt::dict_set(dict, nm(s, key), value); }

// The operations, in the order the class defines them.
extern const fqt::FunctionDef kInit;
// These definitions are declared `extern` because a `const` object at namespace scope is otherwise
// private to its source file, and `make_provider_class` needs their addresses from another one.
// The source that defines one must include this header, or the definition stays local and the link
// fails.
extern const fqt::FunctionDef kEvaluateAsync;
// Also reached by name through the instance, as `N::evaluate`, so a subclass or instance that
// replaces `evaluate` is what such a lookup finds.
extern const fqt::FunctionDef kEvaluate;
// Callers find this one through `N::get_judge_fn`, whose text is the mangled
// `_SorvikProvider__get_judge`. The class attribute and that text must agree, so renaming the
// class or the method means changing the table row as well.
extern const fqt::FunctionDef kGetJudge;
// Looked up as `N::get_instances_fn`, under the same agreement between class attribute and mangled
// text.
extern const fqt::FunctionDef kGetInstances;
// Looked up as `N::get_inference_engine_params_fn`; the same agreement applies.
extern const fqt::FunctionDef kGetInferenceEngineParams;
// Looked up as `N::get_criteria_fn`; the same agreement applies.
extern const fqt::FunctionDef kGetCriteria;
// Looked up as `N::post_process_fn`. It is last in the list given to `body.methods`, which follows
// the order of these declarations; `kInit` is added separately before them because it carries a
// tuple of defaults.
extern const fqt::FunctionDef kPostProcess;
// Not a member: bound to the template, it fills it from one row of the table.
extern const fqt::FunctionDef kFillPrompt;

}  // namespace sorvik
