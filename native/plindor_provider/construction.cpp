// Construction of a provider: the entry checks (by the binder, in parameter order), then every
// attribute in its order. Errors here reach the caller unwrapped.
#include "provider.hpp"

namespace plindor {

using fqt::CallArgs;
using fqt::Check;
using fqt::Param;
using fqt::Ref;

namespace {

// Positions in a.args, so the order must match kInitParams entry for entry, from kSelf at 0 to
// kThresholds at 10; a parameter added to only one of them makes init store the wrong arguments.
enum Arg { kSelf, kConfiguration, kMetricName, kDisplayName, kMethod, kPrefix, kAlias, kGroup, kMapping, kJudge, kThresholds };

Ref init(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[kSelf];
  PyObject* configuration = a.args[kConfiguration];
  set_attr(s, self, N::configuration, configuration);
  // A new dict for each construction, so providers never share one.
  set_attr(s, self, N::configuration_, fqt::new_dict().get());
  set_attr(s, self, N::metric_name, a.args[kMetricName]);
  set_attr(s, self, N::metric_display_name, a.args[kDisplayName]);
  set_attr(s, self, N::metric_method, a.args[kMethod]);
  set_attr(s, self, N::metric_group, a.args[kGroup]);

  // The test is truthiness, not a comparison with None, so a mapping object that evaluates as
  // false is also replaced by a default-constructed one.
  if (fqt::truthy(a.args[kMapping])) {
    set_attr(s, self, N::column_mapping, a.args[kMapping]);
  } else {
    Ref mapping_type = global(s, N::PlindorColumnMapping);
    set_attr(s, self, N::column_mapping, fqt::call(mapping_type.get()).get());
  }
  // The configuration's judge is read only when none is given.
  if (fqt::truthy(a.args[kJudge])) {
    set_attr(s, self, N::llm_judge, a.args[kJudge]);
  } else {
    set_attr(s, self, N::llm_judge, attr(s, configuration, N::llm_judge).get());
  }
  // Alias goes before prefix here, the reverse of their parameter order; the named indices keep
  // the two strings apart.
  set_attr(s, self, N::metric_alias, a.args[kAlias]);
  set_attr(s, self, N::metric_prefix, a.args[kPrefix]);
  set_attr(s, self, N::thresholds, a.args[kThresholds]);
  // Python requires __init__ to return None.
  return Ref::borrow(Py_None);
}

const Param kInitParams[] = {
    {"self"},
    {"configuration", "GenAIConfiguration"},
    {"metric_name", "str", Check::str},
    {"metric_display_name", "str", Check::str},
    {"metric_method", "str", Check::str},
    {"metric_prefix", "str", Check::str},
    {"metric_alias", "str", Check::str, true},
    {"metric_group", "MetricGroup"},
    {"column_mapping", "PlindorColumnMapping"},
    {"llm_judge", "LLMJudge"},
    {"thresholds", "list[MetricThreshold]", Check::list},
};

}  // namespace

// The 11 counts self and must stay equal to kThresholds + 1; init reads nothing past that index,
// so nothing under "kwargs" is stored.
const fqt::FunctionDef kInit{"__init__", "PlindorProvider.__init__", nullptr, {kInitParams, 11, "kwargs"}, init};

}  // namespace plindor
