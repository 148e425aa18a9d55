// The risk plugin's inputs: an SDK client made from the package credentials, and the flat
// `system_credentials` dictionary with the scoring function.
#include "raskol.hpp"

namespace raskol {

using fqt::Call;
using fqt::CallArgs;
using fqt::Iter;
using fqt::Param;
using fqt::Ref;

namespace {

// VDL_URL_MAPPING.get(url).jorvel_url, the serving URL of a cloud deployment.
Ref jorvel_url(const State* s, const Ref& credentials) {
  // The mapping is read through its own get method, so a URL for which get returns None fails at
  // the attribute read below; no fallback URL is used.
  Ref mapping = global(s, N::VDL_URL_MAPPING);
  Ref get = attr(s, mapping, N::get);
  Ref url = attr(s, credentials, N::url);
  Ref entry = fqt::call(get.get(), {url.get()});
  return attr(s, entry, N::jorvel_url);
}

// The constructor signature of the SDK credentials decides what is copied: each parameter name
// that the package credentials also carry as an attribute becomes a keyword argument. The
// deployment kind then adds or replaces one entry, and the finished dictionary builds the
// credentials and, from them, the client. With parameters self, url and x and an object that has
// only url, the loop yields just url.
Ref get_ovai_credentials(const CallArgs& a) {
  const State* s = st(a);
  Ref ovtessk_credentials = Ref::borrow(a.args[0]);

  // The SDK's own parameter names, the receiver's included, in declared order.
  // inspect.signature is read before its argument, as the interpreter evaluates the call.
  Ref inspect_signature = attr(s, global(s, N::inspect), N::signature);
  Ref sdk_credentials = global(s, N::QuilboAICredentials);
  Ref init = attr(s, sdk_credentials, N::init);
  Ref signature = fqt::call(inspect_signature.get(), {init.get()});
  Ref parameters = attr(s, signature, N::parameters);
  Ref fields = fqt::new_dict();
  Iter it(parameters.get());
  while (Ref param = it.next()) {
    // Presence as hasattr tests it, then an ordinary second lookup for the value.
    PyObject* probe = nullptr;
    // Three outcomes: negative means the look-up itself failed and the pending Python error is
    // passed on, zero means the attribute is absent and the parameter is left to the constructor's
    // default, positive means it exists. The probe holds a reference of its own, so it is released
    // before the outcome is examined.
    const int found = fqt::lookup_attr(ovtessk_credentials.get(), param.get(), &probe);
    Py_XDECREF(probe);
    if (found < 0) fqt::throw_py();
    if (!found) continue;
    Ref value = fqt::getattr(ovtessk_credentials.get(), param.get());
    fqt::dict_set(fields.get(), param.get(), value.get());
  }

  // A truthy version marks an on-premises installation. This step has to follow the loop, because
  // the loop may have stored a value under the same key, and the value set here must win.
  Ref version = attr(s, ovtessk_credentials, N::version);
  if (fqt::truthy(version.get())) {
    // The url copied by the loop stays in place here; only the instance identifier is set, to a
    // fixed text.
    fqt::dict_set(fields.get(), nm(s, N::instance_id), nm(s, N::on_premises_instance));
  } else {
    Ref url = jorvel_url(s, ovtessk_credentials);
    // For a cloud deployment the serving URL replaces the url the loop may have copied.
    fqt::dict_set(fields.get(), nm(s, N::url), url.get());
  }

  // The class is looked up by name again instead of reusing the one inspected above, so a
  // rebinding of the module-level name in between takes effect.
  Ref credentials_type = global(s, N::QuilboAICredentials);
  Ref credentials = Call().kwargs(fields.get()).call(credentials_type.get());
  Ref client_type = global(s, N::QuilboAIAPIClient);
  return fqt::call(client_type.get(), {credentials.get()});
}

// The AI-service keys of a model hosted there: checked identifier first, then the endpoint and
// the key of the chosen credentials (the model's own when it has them).
void add_ai_service_keys(const State* s, const Ref& system_credentials, const Ref& model, const Ref& credentials) {
  // Keys enter the dictionary in the order of these calls, and attribute reads can raise, so
  // moving a line changes both the key order and which error appears first.
  put(s, system_credentials, N::key_project_id, attr(s, model, N::project_id));

  // The check always goes through a client of the package credentials.
  Ref make_client = global(s, N::get_ovai_credentials);
  // The client factory is found through the module namespace, not called as a C++ function, so
  // replacing get_ovai_credentials in the module also affects this path.
  Ref client = fqt::call(make_client.get(), {credentials.get()});
  Ref check = global(s, N::check_if_model_id_is_valid);
  Ref model_id = attr(s, model, N::model_id);
  // The returned None is dropped; only an exception matters. It leaves this function before the
  // model identifier is stored, and the caller then returns no dictionary at all.
  fqt::call(check.get(), {model_id.get(), client.get()});
  put(s, system_credentials, N::key_model_id, attr(s, model, N::model_id));

  Ref provider = attr(s, model, N::provider);
  Ref own = attr(s, provider, N::credentials);
  // Own credentials take full precedence: nothing from the package credentials is mixed in, and
  // the early return skips the second half. Their URL is stored as it stands whatever the version,
  // while package credentials for the cloud go through the URL mapping.
  if (fqt::truthy(own.get())) {
    put(s, system_credentials, N::key_endpoint_url, attr(s, own, N::url));
    Ref version = attr(s, own, N::version);
    // With a version, a username and key pair is written; without one, a single cloud key. The two
    // sets of key names never appear together, since exactly one branch runs.
    if (fqt::truthy(version.get())) {
      put(s, system_credentials, N::key_kpx_username, attr(s, own, N::username));
      put(s, system_credentials, N::key_kpx_apikey, attr(s, own, N::api_key));
    } else {
      put(s, system_credentials, N::key_cloud_apikey, attr(s, own, N::api_key));
    }
    return;
  }
  Ref version = attr(s, credentials, N::version);
  if (fqt::truthy(version.get())) {
    put(s, system_credentials, N::key_endpoint_url, attr(s, credentials, N::url));
    put(s, system_credentials, N::key_kpx_username, attr(s, credentials, N::username));
    put(s, system_credentials, N::key_kpx_apikey, attr(s, credentials, N::api_key));
  } else {
    // The key before the URL here.
    put(s, system_credentials, N::key_cloud_apikey, attr(s, credentials, N::api_key));
    // The mapping look-up happens after the key is stored, and it is the one endpoint here that
    // differs from the url attribute of the credentials.
    put(s, system_credentials, N::key_endpoint_url, jorvel_url(s, credentials));
  }
}

// These entries sit beside those of the AI service under separate key names, so both systems can
// be described in one dictionary.
void add_second_system_keys(const State* s, const Ref& system_credentials, const Ref& lumo) {
  Ref credentials = attr(s, lumo, N::credentials);
  put(s, system_credentials, N::key_vesk_url, attr(s, credentials, N::url));
  put(s, system_credentials, N::key_vesk_username, attr(s, credentials, N::username));
  put(s, system_credentials, N::key_vesk_password, attr(s, credentials, N::password));
  put(s, system_credentials, N::key_vesk_model_id, attr(s, lumo, N::model_id));
  put(s, system_credentials, N::key_vesk_kpx_apikey, attr(s, credentials, N::api_key));
  Ref split = global(s, N::urlsplit);
  Ref url = attr(s, credentials, N::url);
  Ref parts = fqt::call(split.get(), {url.get()});
  // The host entry is the network location of the URL, without scheme or path but with a port if
  // one is given: host h with port 8443 gives h:8443.
  put(s, system_credentials, N::key_vesk_kpx_host, attr(s, parts, N::netloc));
}

// Returns a pair in fixed order, dictionary first and scoring function second, which
// evaluate_model_risk unpacks by position. A model of neither known type adds no keys and leaves
// the scoring function None.
Ref build_system_credentials(const CallArgs& a) {
  const State* s = st(a);
  Ref configuration = Ref::borrow(a.args[0]);
  Ref credentials = Ref::borrow(a.args[1]);

  Ref system_credentials = fqt::new_dict();
  Ref scoring_function = Ref::borrow(Py_None);
  Ref model = attr(s, configuration, N::model_details);
  // The hosted type is tested first, so an object that is an instance of both classes is handled
  // as hosted and its scoring function is not read.
  if (fqt::is_instance(model.get(), global(s, N::QbAIFoundationModel).get())) {
    add_ai_service_keys(s, system_credentials, model, credentials);
  } else if (fqt::is_instance(model.get(), global(s, N::CustomFoundationModel).get())) {
    scoring_function = attr(s, model, N::scoring_fn);
  }
  Ref lumo = attr(s, configuration, N::qb_lumo_configuration);
  // Independent of the model type: a custom model with this configuration gets the second system's
  // keys together with its scoring function.
  if (fqt::truthy(lumo.get())) add_second_system_keys(s, system_credentials, lumo);
  // The tuple takes its own references, so the local ones may be released on return.
  return fqt::check(PyTuple_Pack(2, system_credentials.get(), scoring_function.get()));
}

const Param kGetOvaiParams[] = {{"ovtessk_credentials"}};
const Param kBuildParams[] = {{"configuration"}, {"credentials"}};

}  // namespace

const fqt::FunctionDef kGetOvaiCredentials{
    "get_ovai_credentials",
    nullptr,
    "\n    Retrieves and prepares OVAI credentials from the given ovtessk_credentials.\n"
    "    This function extracts credentials from the provided ovtessk_credentials and maps them to the\n"
    "    required fields for initializing an AI API client. It handles specific cases for different\n"
    "    environments (e.g., KPX and cloud) by adjusting the fields accordingly.\n"
    "    Args:\n"
    "        ovtessk_credentials (object): The ovTESSK API credentials.\n"
    "\n"
    "    Returns:\n"
    "        QuilboAIAPIClient: An instance of the AI API client initialized with the mapped credentials.\n"
    "\n"
    "    ",
    {kGetOvaiParams, 1},
    get_ovai_credentials};

const fqt::FunctionDef kBuildSystemCredentials{
    "build_system_credentials", nullptr, nullptr, {kBuildParams, 2}, build_system_credentials};

}  // namespace raskol
