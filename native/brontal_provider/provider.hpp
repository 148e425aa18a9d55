// Shared declarations of the detection service provider module: interned names, module state,
// small helpers and the operations of `BrontalProvider`, one source file per concern.
#pragma once

#include "fqt/fqt.hpp"

namespace brontal {

// Each X(id, text) pairs a C++ identifier with the Python string it stands for. The two differ
// where the string is a mangled method name, as with pre_process_data_fn, is no valid identifier,
// as with "Content-Type", or would repeat an identifier: Error and error_value both carry "Error".
// One entry may serve several objects; values is both an attribute of the selected table and a
// method of the risks class. Comments inside the list must be block comments, because a line
// comment would run on through the backslashes and swallow the entries after it.
#define BRONTAL_NAMES(X)                                                    \
  /* module globals, looked up at each use */                               \
  X(asyncio, "asyncio")                                                     \
  X(json, "json")                                                           \
  X(aiohttp, "aiohttp")                                                     \
  X(Error, "Error")                                                         \
  X(EvaluationProvider, "EvaluationProvider")                               \
  X(PeltrokSentrelRisks, "PeltrokSentrelRisks")                             \
  X(AggregateMetricResult, "AggregateMetricResult")                         \
  X(RecordMetricResult, "RecordMetricResult")                               \
  X(ToolCallMetricProvider, "ToolCallMetricProvider")                       \
  X(run_in_event_loop, "run_in_event_loop")                                 \
  X(get_authenticator_token, "get_authenticator_token")                     \
  X(transform_str_to_list, "transform_str_to_list")                         \
  X(ACCURACY_METRICS, "ACCURACY_METRICS")                                   \
  X(round, "round")                                                         \
  X(sum, "sum")                                                             \
  X(min, "min")                                                             \
  X(max, "max")                                                             \
  /* operations, reached through the instance */                            \
  X(evaluate_async, "evaluate_async")                                       \
  X(send_with_retries, "send_with_retries")                                 \
  X(get_detector_url, "get_detector_url")                                   \
  X(get_service_instance_id, "get_service_instance_id")                     \
  X(set_metric_name, "set_metric_name")                                     \
  X(get_tool_calls_content, "get_tool_calls_content")                       \
  X(get_tools_catalog_content, "get_tools_catalog_content")                 \
  X(pre_process_data_fn, "_BrontalProvider__pre_process_data")             \
  X(compute_metric_fn, "_BrontalProvider__compute_metric")                 \
  X(post_process_fn, "_BrontalProvider__post_process")                     \
  X(get_json_payloads_fn, "_BrontalProvider__get_json_payloads")           \
  X(get_headers_fn, "_BrontalProvider__get_headers")                       \
  X(get_base_url_fn, "_BrontalProvider__get_base_url")                     \
  /* provider attributes and class constants */                             \
  X(vdl_client, "vdl_client")                                               \
  X(verify, "verify")                                                       \
  X(base_url, "base_url")                                                   \
  X(configuration, "configuration")                                         \
  X(configuration_, "configuration_")                                       \
  X(metric_name, "metric_name")                                             \
  X(metric_display_name, "metric_display_name")                             \
  X(metric_method, "metric_method")                                         \
  X(metric_group, "metric_group")                                           \
  X(service_instance_id, "service_instance_id")                             \
  X(thresholds, "thresholds")                                               \
  X(detector_params, "detector_params")                                     \
  X(RETRY_AFTER_STATUS_CODES, "RETRY_AFTER_STATUS_CODES")                   \
  X(RETRY_COUNT, "RETRY_COUNT")                                             \
  X(BACK_OFF_FACTOR, "BACK_OFF_FACTOR")                                     \
  /* attributes and keywords of outside objects */                          \
  X(api_client, "api_client")                                               \
  X(credentials, "credentials")                                             \
  X(disable_ssl, "disable_ssl")                                             \
  X(version, "version")                                                     \
  X(url, "url")                                                             \
  X(get, "get")                                                             \
  X(jorvel_url, "jorvel_url")                                               \
  X(authenticator, "authenticator")                                         \
  X(format, "format")                                                       \
  X(ClientSession, "ClientSession")                                         \
  X(post, "post")                                                           \
  X(headers, "headers")                                                     \
  X(data, "data")                                                           \
  X(ssl, "ssl")                                                             \
  X(status, "status")                                                       \
  X(text, "text")                                                           \
  X(loads, "loads")                                                         \
  X(dumps, "dumps")                                                         \
  X(sleep, "sleep")                                                         \
  X(gather, "gather")                                                       \
  X(return_exceptions, "return_exceptions")                                 \
  X(code, "code")                                                           \
  X(message_en, "message_en")                                               \
  X(DETECTORS, "DETECTORS")                                                 \
  X(value, "value")                                                         \
  X(values, "values")                                                       \
  X(name, "name")                                                           \
  X(display_name, "display_name")                                          \
  X(method, "method")                                                       \
  X(provider, "provider")                                                   \
  X(group, "group")                                                         \
  X(record_id, "record_id")                                                 \
  X(errors, "errors")                                                       \
  X(total_records, "total_records")                                         \
  X(record_level_metrics, "record_level_metrics")                           \
  X(mean, "mean")                                                           \
  X(input_fields, "input_fields")                                           \
  X(output_fields, "output_fields")                                         \
  X(context_fields, "context_fields")                                       \
  X(record_id_field, "record_id_field")                                     \
  X(tool_calls_field, "tool_calls_field")                                   \
  X(tools, "tools")                                                         \
  X(tolist, "tolist")                                                       \
  X(apply, "apply")                                                         \
  X(extract_tool_calls_from_response, "extract_tool_calls_from_response")   \
  X(get_tools_list_schema, "get_tools_list_schema")                         \
  X(model_dump, "model_dump")                                               \
  /* texts: metric names, body keys, headers */                             \
  X(answer_relevance, "answer_relevance")                                   \
  X(context_relevance, "context_relevance")                                 \
  X(faithfulness, "faithfulness")                                           \
  X(topic_relevance, "topic_relevance")                                     \
  X(tool_call_accuracy, "tool_call_accuracy")                               \
  X(prompt_safety_risk, "prompt_safety_risk")                               \
  X(peltrok_sentrel, "peltrok_sentrel")                                     \
  X(harm, "harm")                                                           \
  X(detectors, "detectors")                                                 \
  X(prompt, "prompt")                                                       \
  X(generated_text, "generated_text")                                       \
  X(input, "input")                                                         \
  X(context_type, "context_type")                                           \
  X(docs, "docs")                                                           \
  X(context, "context")                                                     \
  X(messages, "messages")                                                   \
  X(content, "content")                                                     \
  X(role, "role")                                                           \
  X(user, "user")                                                           \
  X(tool_calls, "tool_calls")                                               \
  X(assistant, "assistant")                                                 \
  X(function, "function")                                                   \
  X(arguments, "arguments")                                                 \
  X(error, "error")                                                         \
  X(detections, "detections")                                               \
  X(score, "score")                                                         \
  X(error_value, "Error")                                                   \
  X(request_failed, "REQUEST_FAILED")                                       \
  X(content_type_header, "Content-Type")                                    \
  X(application_json, "application/json")                                  \
  X(authorization_header, "Authorization")                                  \
  X(instance_header, "x-tessora-instance-id")                               \
  X(origin_header, "origin")                                                \
  X(sdk, "sdk")                                                             \
  X(bearer, "Bearer ")                                                      \
  X(generated_template, "{}/ml/v1/text/detection/generated?version=2023-10-25") \
  X(context_template, "{}/ml/v1/text/detection/context?version=2023-10-25") \
  X(chat_template, "{}/ml/v1/text/detection/chat?version=2023-10-25")      \
  X(detection_template, "{}/ml/v1/text/detection?version=2023-10-25")

// Turns the list into the enumeration N, together with the N_count and N_texts that the state and
// the module start-up use. It must stand before State, whose name array is sized by N_count, so a
// new entry in the list needs no second edit here.
FQT_NAMES(N, BRONTAL_NAMES)

// Module state: object pointers only, after the runtime's own.
struct State {
  // The import, class and global-binding helpers take the address of this member, not of the whole
  // state.
  fqt::RuntimeState rt;
  // One Python string for each entry of N, indexed by the enumerator and read through nm. Start-up
  // hands N_texts to the state initialiser, so the strings exist before any operation runs.
  PyObject* names[N_count];
  // Used as the Python index 0 when the first configured column is picked. Like the other
  // constants below, it is made once in exec_module and owned by the state.
  PyObject* zero;
  PyObject* one;
  PyObject* two;
  PyObject* four;
  // The Python int 200, the HTTP status for success.
  PyObject* status_ok;
  // Made from kParseIfText at start-up and kept only here; exec_module binds it neither in the
  // module namespace nor in the class.
  PyObject* parse_if_text;  // the per-cell converter of the tool-calls column
  // Not the same as N::round, which is a name looked up at the time of use: rebinding round in the
  // module later leaves this pointer unchanged.
  PyObject* builtin_round;  // builtins.round as it was at import (fqt::capture_builtin_round)
  // The keyword names of the result entities, made once: they never change.
  PyObject* kw_error;             // code, message_en
  // Eight names, with provider before group. Values matched to them by position must keep this
  // order.
  PyObject* kw_record;            // name, display_name, method, provider, group, record_id, thresholds, value
  // Nine names: errors is appended last, so the first eight positions are the same as in
  // kw_record.
  PyObject* kw_record_failed;     // the same and errors
  // Twelve names, with group before provider, the reverse of kw_record. The failed variant below
  // adds errors as the thirteenth.
  PyObject* kw_aggregate;         // name, display_name, method, group, provider, value, total_records,
                                  // record_level_metrics, min, max, mean, thresholds
  PyObject* kw_aggregate_failed;  // the same and errors
};

// Supplies the short helpers tied to this State and N, such as nm, which the inline functions
// below already use. It therefore has to follow both types and come before those functions.
FQT_MODULE_NAMES(State, N)
// value == "<literal>"
inline bool equals(const State* s, PyObject* value, N literal) { return fqt::equal(value, nm(s, literal)); }
// self.metric_name == "<literal>", read afresh for every test.
inline bool metric_is(const State* s, PyObject* self, N literal) {
  // The local holds the attribute's value for the length of the comparison. Because nothing is
  // cached, a metric_name reassigned between two tests can make them answer for different names.
  fqt::Ref metric_name = attr(s, self, N::metric_name);
  // Compares the whole string, so "context" does not match "context_relevance".
  return equals(s, metric_name.get(), literal);
}
// json.dumps / json.loads of the module's `json`.
fqt::Ref json_call(const State* s, N function, PyObject* argument);

// The operations, in the order the class defines them.
extern const fqt::FunctionDef kInit;
// A const object at namespace scope is private to its source file by default in C++. These extern
// declarations, seen by the defining files through this header, give the definitions external
// linkage so that module.cpp can list them in the class; a new operation needs a declaration here
// as well as an entry there.
extern const fqt::FunctionDef kEvaluate;
extern const fqt::FunctionDef kEvaluateAsync;
// Takes the table and returns a pair: the list of JSON texts and the list of record identifiers.
// Which columns the table must have depends on the metric; the input column and the identifier
// column are needed for all of them.
extern const fqt::FunctionDef kPreProcessData;
extern const fqt::FunctionDef kSendWithRetries;
extern const fqt::FunctionDef kComputeMetric;
extern const fqt::FunctionDef kPostProcess;
// Expects the five content lists in a fixed order: input, output, context, tools catalog, tool
// calls. All but the input may be None, which is what kPreProcessData passes for those the metric
// does not use.
extern const fqt::FunctionDef kGetJsonPayloads;
extern const fqt::FunctionDef kGetHeaders;
// Not a pure lookup: each call also overwrites vdl_client and verify on the provider, so calling
// it with another client changes the provider's later behaviour.
extern const fqt::FunctionDef kGetDetectorUrl;
// Also replaces vdl_client on the provider with the one of the client passed in, and then reads
// the id from it.
extern const fqt::FunctionDef kGetServiceInstanceId;
// Sets nothing on the provider, whatever its name suggests. It maps a metric name to the key used
// under "detectors" in the request body, and get_json_payloads calls it once for each batch of
// records.
extern const fqt::FunctionDef kSetMetricName;
// Returns a template, not a finished url; the constructor fills in the host part with format.
extern const fqt::FunctionDef kGetBaseUrl;
// Called with the whole table, for tool_call_accuracy only. Its result must be a list or None to
// pass the check in kGetJsonPayloads, and its items are paired by position with the input texts.
extern const fqt::FunctionDef kGetToolCallsContent;
// Called without the table, because the catalog belongs to the provider and not to a record: the
// same object goes into every chat body under "tools".
extern const fqt::FunctionDef kGetToolsCatalogContent;
// Not a member: the converter handed to the table's per-cell apply.
extern const fqt::FunctionDef kParseIfText;

}  // namespace brontal
