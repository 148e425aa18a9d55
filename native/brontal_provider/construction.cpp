// Construction of a provider: the entry checks, the endpoint of its metric, the TLS flag and the
// service instance. Nothing here touches the network.
#include "provider.hpp"

namespace brontal {

using fqt::CallArgs;
using fqt::Check;
using fqt::Param;
using fqt::Ref;

namespace {

// kwargs.get(name)
Ref further_keyword(const State* s, const CallArgs& a, N n) {
  // A keyword the caller left out comes back as None, so the code below cannot tell it from one
  // passed as None.
  PyObject* value = fqt::dict_get(a.kwargs, nm(s, n));
  return Ref::borrow(value ? value : Py_None);
}

// The order of steps matters: the client is checked first, then the endpoint is built, and only
// then are the constructor's own arguments stored. Positions in a.args follow kInitParams;
// api_client and detector_params arrive through the catch-all keywords.
Ref init(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  PyObject* metric_name = a.args[2];
  PyObject* metric_method = a.args[4];

  // Refused before anything is set on the provider.
  if (!fqt::truthy(further_keyword(s, a, N::api_client).get())) {
    // The test is for truth, not presence, so a missing client, None and an object that counts as
    // false are all refused.
    fqt::raise_format(PyExc_ValueError,
                      "FEXLO Quilbo Tessora SDK must be initialized to compute %S using %S. Please initialize the "
                      "client to proceed, or remove this metric from the evaluation.",
                      metric_name, metric_method);
  }

  // The metric name is passed in because self.metric_name is not set yet. For "answer_relevance"
  // the template is "{}/ml/v1/text/detection/generated?version=2023-10-25", and format puts the
  // serving url in place of the braces.
  Ref url_template = call_on(s, self, N::get_base_url_fn, {metric_name});
  // Besides returning the url, this call sets vdl_client and verify on the provider.
  Ref serving_url = call_on(s, self, N::get_detector_url, {further_keyword(s, a, N::api_client).get()});
  Ref base_url = call_on(s, url_template.get(), N::format, {serving_url.get()});
  set_attr(s, self, N::base_url, base_url.get());

  set_attr(s, self, N::configuration, a.args[1]);
  set_attr(s, self, N::configuration_, fqt::new_dict().get());
  set_attr(s, self, N::metric_name, metric_name);
  set_attr(s, self, N::metric_display_name, a.args[3]);
  set_attr(s, self, N::metric_method, metric_method);
  set_attr(s, self, N::metric_group, a.args[5]);

  // Sets vdl_client once more from the same client before the id is read from it.
  Ref instance_id = call_on(s, self, N::get_service_instance_id, {further_keyword(s, a, N::api_client).get()});
  set_attr(s, self, N::service_instance_id, instance_id.get());
  set_attr(s, self, N::thresholds, a.args[6]);
  // None when the keyword was not given; body_with_detector later turns any false value into an
  // empty dict.
  set_attr(s, self, N::detector_params, further_keyword(s, a, N::detector_params).get());
  return Ref::borrow(Py_None);
}

// Credentials with a true version give their own url. Otherwise that url is only a key into
// VDL_URL_MAPPING, and the entry's jorvel_url is returned.
Ref get_detector_url(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  PyObject* client = a.args[1];
  // The client's credentials are read anew at every use.
  auto credential = [&](N field) { return attr(s, attr(s, client, N::credentials), field); };

  set_attr(s, self, N::vdl_client, attr(s, client, N::vdl_client).get());
  const bool disable_ssl = fqt::truthy(credential(N::disable_ssl).get());
  // The flag is inverted here: a true disable_ssl stores False in verify.
  set_attr(s, self, N::verify, disable_ssl ? Py_False : Py_True);
  if (fqt::truthy(credential(N::version).get())) return credential(N::url);

  // Imported here, not at start-up: only cloud deployments need the table.
  Ref mapping = fqt::import_from("fexlo_quilbo_tessk.utils.url_mapping", "VDL_URL_MAPPING");
  Ref entry = call_on(s, mapping.get(), N::get, {credential(N::url).get()});
  return attr(s, entry, N::jorvel_url);
}

Ref get_service_instance_id(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  set_attr(s, self, N::vdl_client, attr(s, a.args[1], N::vdl_client).get());
  return attr(s, attr(s, self, N::vdl_client), N::service_instance_id);
}

// Chooses by the argument, not by self.metric_name, and returns the template with its braces still
// unfilled. Names outside the tests, "topic_relevance" among them, keep the general detection
// template.
Ref get_base_url(const CallArgs& a) {
  const State* s = st(a);
  PyObject* metric_name = a.args[1];
  N url_template = N::detection_template;
  if (equals(s, metric_name, N::answer_relevance)) {
    url_template = N::generated_template;
  } else if (equals(s, metric_name, N::context_relevance) || equals(s, metric_name, N::faithfulness)) {
    url_template = N::context_template;
  } else if (equals(s, metric_name, N::tool_call_accuracy)) {
    url_template = N::chat_template;
  }
  return Ref::borrow(nm(s, url_template));
}

// The order fixes the indexes init uses in a.args, and the count 7 in kInit must match. The
// trailing true on metric_method lets None pass the string check.
const Param kInitParams[] = {
    {"self"},
    {"configuration", "GenAIConfiguration"},
    {"metric_name", "str", Check::str},
    {"metric_display_name", "str", Check::str},
    {"metric_method", "Optional[str]", Check::str, true},
    {"metric_group", "MetricGroup"},
    {"thresholds", "list[MetricThreshold]", Check::list},
};
const Param kClientParams[] = {{"self"}, {"api_client"}};
const Param kMetricNameParams[] = {{"self"}, {"metric_name"}};

}  // namespace

const fqt::FunctionDef kInit{"__init__", "BrontalProvider.__init__", nullptr, {kInitParams, 7, "kwargs"}, init};
const fqt::FunctionDef kGetDetectorUrl{"get_detector_url",
                                       "BrontalProvider.get_detector_url",
                                       "\n        Sets the vdl_client and returns the service url\n        ",
                                       {kClientParams, 2},
                                       get_detector_url};
const fqt::FunctionDef kGetServiceInstanceId{
    "get_service_instance_id",
    "BrontalProvider.get_service_instance_id",
    "\n        Sets the vdl_client and returns the service instance id\n        ",
    {kClientParams, 2},
    get_service_instance_id};
// Called as _BrontalProvider__get_base_url, the form Python gives a double-underscore name inside
// a class body.
const fqt::FunctionDef kGetBaseUrl{
    "__get_base_url",
    "BrontalProvider.__get_base_url",
    "\n        Returns the inference proxy end-point to be invoked based on the metric.\n        ",
    {kMetricNameParams, 2},
    get_base_url};

}  // namespace brontal
