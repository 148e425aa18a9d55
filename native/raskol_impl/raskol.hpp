// Shared declarations of the model-risk module: interned names, module state, small helpers and
// the four functions, one source file per concern.
#pragma once

#include "fqt/fqt.hpp"

namespace raskol {

// One list of identifier and text pairs drives the name handling here: it is expanded into the
// index type N, N_count sizes the array in State, and put turns an N back into a Python string to
// use as a dict key. The function definitions at the end share that state, reaching it through the
// CallArgs of each call. The identifier is what C++ code writes and the text is what Python sees,
// and the two may differ: init stands for "__init__", scoring_fn for "_scoring_fn" and
// key_vesk_url for "vesk_url", while url is plain "url". A new name therefore needs just one new X
// line, ended with a backslash unless it is the last.
#define RASKOL_NAMES(X)                                               \
  /* module globals, looked up at each use */                         \
  X(inspect, "inspect")                                               \
  X(urlsplit, "urlsplit")                                             \
  X(EvaluateFMRisk, "EvaluateFMRisk")                                 \
  X(QuilboAIAPIClient, "QuilboAIAPIClient")                           \
  X(QuilboAICredentials, "QuilboAICredentials")                       \
  X(FoundationModelsManager, "FoundationModelsManager")               \
  X(APIClient, "APIClient")                                           \
  X(CustomFoundationModel, "CustomFoundationModel")                   \
  X(QbAIFoundationModel, "QbAIFoundationModel")                       \
  X(Benchmark, "Benchmark")                                           \
  X(ModelRiskResult, "ModelRiskResult")                               \
  X(Risk, "Risk")                                                     \
  X(RiskMetric, "RiskMetric")                                         \
  X(VDL_URL_MAPPING, "VDL_URL_MAPPING")                               \
  X(get_ovai_credentials, "get_ovai_credentials")                     \
  X(check_if_model_id_is_valid, "check_if_model_id_is_valid")         \
  X(build_system_credentials, "build_system_credentials")             \
  X(print, "print")                                                   \
  /* attributes and keywords of outside objects */                    \
  X(signature, "signature")                                           \
  X(parameters, "parameters")                                         \
  X(init, "__init__")                                                 \
  X(version, "version")                                               \
  X(url, "url")                                                       \
  X(get, "get")                                                       \
  X(jorvel_url, "jorvel_url")                                         \
  X(instance_id, "instance_id")                                       \
  X(username, "username")                                             \
  X(password, "password")                                             \
  X(api_key, "api_key")                                               \
  X(model_id, "model_id")                                             \
  X(project_id, "project_id")                                         \
  X(provider, "provider")                                             \
  X(credentials, "credentials")                                       \
  X(scoring_fn, "_scoring_fn")                                        \
  X(model_details, "model_details")                                   \
  X(qb_lumo_configuration, "qb_lumo_configuration")                   \
  X(netloc, "netloc")                                                 \
  X(get_model_specs, "get_model_specs")                               \
  X(get_all, "get_all")                                               \
  X(resources, "resources")                                           \
  X(model_name, "model_name")                                         \
  X(risk_dimensions, "risk_dimensions")                               \
  X(max_sample_size, "max_sample_size")                               \
  X(pdf_report_output_path, "pdf_report_output_path")                 \
  X(thresholds, "thresholds")                                         \
  X(system_credentials, "system_credentials")                         \
  X(foundation_model_name, "foundation_model_name")                   \
  X(scoring_function, "scoring_function")                             \
  X(evaluate_fm_risks, "evaluate_fm_risks")                           \
  X(get_pdf_report, "get_pdf_report")                                 \
  X(items, "items")                                                   \
  X(append, "append")                                                 \
  X(risks, "risks")                                                   \
  X(output_file_path, "output_file_path")                             \
  X(name, "name")                                                     \
  X(value, "value")                                                   \
  X(metrics, "metrics")                                               \
  X(benchmarks, "benchmarks")                                         \
  /* texts: the plugin's credential keys and the on-premises instance */ \
  X(key_project_id, "quilbo_ai_project_id")                           \
  X(key_model_id, "quilbo_ai_model_id")                               \
  X(key_endpoint_url, "quilbo_ai_endpoint_url")                       \
  X(key_kpx_username, "quilbo_ai_kpx_username")                       \
  X(key_kpx_apikey, "quilbo_ai_kpx_apikey")                           \
  X(key_cloud_apikey, "quilbo_ai_cloud_apikey")                       \
  X(key_vesk_url, "vesk_url")                                         \
  X(key_vesk_username, "vesk_username")                               \
  X(key_vesk_password, "vesk_password")                               \
  X(key_vesk_model_id, "vesk_model_id")                               \
  X(key_vesk_kpx_apikey, "vesk_kpx_apikey")                           \
  X(key_vesk_kpx_host, "vesk_kpx_host")                               \
  X(on_premises_instance, "zandrik")

// The list is passed by macro name, not expanded first, so it must be defined above this point. N
// and N_count have to exist before State, whose array length depends on them.
FQT_NAMES(N, RASKOL_NAMES)

// Module state: object pointers only, after the runtime's own.
struct State {
  // Must stay the first member: CallArgs::st<State>() gets from the RuntimeState pointer to this
  // struct with a reinterpret_cast, which is right only while rt sits at offset 0. A field placed
  // before it would make each names lookup read the wrong memory.
  fqt::RuntimeState rt;
  PyObject* names[N_count];
};

// Takes State and N by name, so it follows both; put depends on nm(s, key) to find the string
// object for an entry.
FQT_MODULE_NAMES(State, N)
// dict["<key>"] = value
inline void put(const State* s, const fqt::Ref& dict, N key, const fqt::Ref& value) {
  // PyDict_SetItem takes its own references to key and value, so the caller's Refs still own
  // theirs afterwards. A key already present has its value replaced and keeps its place in the
  // dict's order. Neither dict nor value may be an empty Ref, because the C API call does not
  // accept null; None has to be passed as Py_None. A failed store throws through check_status,
  // leaving the Python error to propagate to the caller.
  fqt::dict_set(dict.get(), nm(s, key), value.get());
}

// Called from inside a handler (`catch`): an error outside the host's ordinary exception class
// goes on unchanged; any other becomes `type(prefix + str(caught))`, raised with the caught error
// as its context, as `raise` inside `except Exception as e:` does.
[[noreturn]] void rethrow_wrapped(PyObject* type, const char* prefix);

// The four functions, in the order the module defines them.
extern const fqt::FunctionDef kGetOvaiCredentials;
// The extern matters: a const object at namespace scope is otherwise private to its source file,
// so the defining file must include this header for the linker to find it. The definition also
// needs static lifetime, since make_function requires it to outlive the module.
extern const fqt::FunctionDef kCheckIfModelIdIsValid;
// The Signature inside is built by a consteval constructor, so declaring more than kMaxParams (16)
// parameters stops the build instead of overrunning Bound::slots during a call.
extern const fqt::FunctionDef kEvaluateModelRisk;
// Default values are not part of a FunctionDef; they are handed to add_function or make_function
// as a separate tuple that matches the last parameters. With three parameters and a tuple of one,
// just the third becomes optional.
extern const fqt::FunctionDef kBuildSystemCredentials;

}  // namespace raskol
