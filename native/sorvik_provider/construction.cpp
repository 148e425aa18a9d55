// Construction of a provider: the entry checks run in the binder, then the twelve attributes are
// stored as given (no copies: a caller's list stays shared with the provider).
#include <utility>

#include "provider.hpp"

namespace sorvik {

using fqt::CallArgs;
using fqt::Check;
using fqt::Param;
using fqt::Ref;

namespace {

// Argument slots, after `self`, in the order of the parameters.
enum Slot {
  kSelf,
  kMetricName,
  kDisplayName,
  kValueType,
  kLlmJudge,
  kOptions,
  kCriteriaDescription,
  kPromptTemplate,
  kContextFields,
  kPredictionField,
  kMetricGroup,
  kMetricMethod,
  kThresholds,
};

Ref init(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[kSelf];
  // Stored in the order of the attribute table, which is not the parameter order.
  const std::pair<N, Slot> stores[] = {
      {N::metric_name, kMetricName},
      {N::display_name, kDisplayName},
      {N::value_type, kValueType},
      {N::llm_judge, kLlmJudge},
      {N::criteria_description, kCriteriaDescription},
      {N::prompt_template, kPromptTemplate},
      {N::options, kOptions},
      {N::context_fields, kContextFields},
      {N::prediction_field, kPredictionField},
      {N::metric_group, kMetricGroup},
      {N::metric_method, kMetricMethod},
      {N::thresholds, kThresholds},
  };
  for (const auto& [name, slot] : stores) set_attr(s, self, name, a.args[slot]);
  return Ref::borrow(Py_None);
}

const Param kInitParams[] = {
    {"self"},
    {"metric_name", "str", Check::str},
    {"display_name", "str", Check::str},
    {"value_type", "str", Check::str},
    {"llm_judge", "LLMJudge"},
    {"options", "list[Option]", Check::list},
    {"criteria_description", "str | None", Check::str, true},
    {"prompt_template", "str | None", Check::str, true},
    {"context_fields", "list[str]", Check::list},
    {"prediction_field", "str | None", Check::str, true},
    {"metric_group", "MetricGroup"},
    {"metric_method", "str | None", Check::str, true},
    {"thresholds", "list[MetricThreshold]", Check::list},
};

}  // namespace

const fqt::FunctionDef kInit{"__init__", "SorvikProvider.__init__", nullptr, {kInitParams, 13, "kwargs"}, init};

}  // namespace sorvik
