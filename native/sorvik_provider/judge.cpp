// The judge of one evaluation and the settings of its inference engine, chosen by the kind of the
// judge's model. Nothing is cached: every call makes new settings, a new engine and a new judge.
#include "provider.hpp"

namespace sorvik {

using fqt::Call;
using fqt::CallArgs;
using fqt::Param;
using fqt::Ref;

namespace {

// self.llm_judge.model, read afresh at every use.
Ref judge_model(const State* s, PyObject* self) { return attr(s, attr(s, self, N::llm_judge), N::model); }

// The model is read before the class is looked up, so a failed read of the model is the error that
// surfaces. The class is looked up only when its kind is tested.
bool model_is(const State* s, PyObject* self, N kind) {
  Ref model = judge_model(s, self);
  Ref cls = global(s, kind);
  return fqt::is_instance(model.get(), cls.get());
}

// {"one_key": value}
Ref single(const State* s, N key, PyObject* value) {
  Ref dict = fqt::new_dict();
  dict_set(s, dict.get(), key, value);
  return dict;
}

// The judge credentials of a model on the AI service: the URL, the key when set, the user name
// and instance of an on-premises deployment, then the project or else the space.
Ref quilbo_credentials(const State* s, PyObject* self) {
  // Each temporary Ref lives to the end of the full expression, so the nested reads work on
  // objects that are still held.
  Ref credentials = attr(s, attr(s, judge_model(s, self), N::provider), N::credentials);
  Ref judge_credentials = fqt::new_dict();
  dict_set(s, judge_credentials.get(), N::api_base, attr(s, credentials, N::url).get());
  Ref api_key = attr(s, credentials, N::api_key);
  if (fqt::truthy(api_key.get())) dict_set(s, judge_credentials.get(), N::api_key, api_key.get());
  Ref version = attr(s, credentials, N::version);
  // The version decides whether this counts as on-premises. Without one, username, instance id and
  // password are not even read. With one, the first two are stored as they are, even if None,
  // while the password is stored only when truthy.
  if (fqt::truthy(version.get())) {
    dict_set(s, judge_credentials.get(), N::username, attr(s, credentials, N::username).get());
    dict_set(s, judge_credentials.get(), N::instance_id, attr(s, credentials, N::instance_id).get());
    Ref password = attr(s, credentials, N::password);
    if (fqt::truthy(password.get())) dict_set(s, judge_credentials.get(), N::password, password.get());
  }
  // The project wins: when both ids are set, space_id is never read. An empty project_id with
  // space_id "s1" gives a result holding only the space.
  Ref project_id = attr(s, judge_model(s, self), N::project_id);
  if (fqt::truthy(project_id.get())) {
    dict_set(s, judge_credentials.get(), N::project_id, project_id.get());
    return judge_credentials;
  }
  Ref space_id = attr(s, judge_model(s, self), N::space_id);
  if (fqt::truthy(space_id.get())) {
    dict_set(s, judge_credentials.get(), N::space_id, space_id.get());
    return judge_credentials;
  }
  // Reached when both ids are falsy, None and an empty string alike. The error leaves through
  // get_judge before an engine is made.
  fqt::raise(PyExc_Exception, "Either project or space id is required");
}

// The dict built here is expanded into keyword arguments by get_judge, so its keys must be names
// the engine class accepts.
Ref get_inference_engine_params(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  Ref settings = fqt::new_dict();
  dict_set(s, settings.get(), N::seed, s->seed_value);
  Ref policy = fqt::new_list(1);
  // PyList_SET_ITEM steals a reference, hence the Py_NewRef: without it the list would later
  // release a reference it does not own. The slot must be filled before other code sees the list.
  PyList_SET_ITEM(policy.get(), 0, Py_NewRef(nm(s, N::public_)));
  dict_set(s, settings.get(), N::data_classification_policy, policy.get());

  // The first matching kind wins, so the order of these tests matters for a model that is an
  // instance of several of the classes.
  if (model_is(s, self, N::QbAIFoundationModel)) {
    Ref judge_credentials = quilbo_credentials(s, self);
    Ref model_id = attr(s, judge_model(s, self), N::model_id);
    // Nested from the inside out: the rate dict becomes the value under the quilbo key.
    Ref rate = single(s, N::max_requests_per_second, s->one);
    Ref specific = single(s, N::quilbo, rate.get());
    dict_set(s, settings.get(), N::credentials, judge_credentials.get());
    dict_set(s, settings.get(), N::provider, nm(s, N::quilbo));
    dict_set(s, settings.get(), N::model, model_id.get());
    dict_set(s, settings.get(), N::provider_specific_args, specific.get());
  } else if (model_is(s, self, N::OpenAIFoundationModel)) {
    Ref api_key = attr(s, attr(s, attr(s, judge_model(s, self), N::provider), N::credentials), N::api_key);
    Ref judge_credentials = single(s, N::api_key, api_key.get());
    Ref model_id = attr(s, judge_model(s, self), N::model_id);
    Ref specific = single(s, N::temperature, s->zero);
    dict_set(s, settings.get(), N::credentials, judge_credentials.get());
    dict_set(s, settings.get(), N::provider, nm(s, N::open_ai));
    dict_set(s, settings.get(), N::model, model_id.get());
    dict_set(s, settings.get(), N::provider_specific_args, specific.get());
  } else if (model_is(s, self, N::PortKeyGateway)) {
    Ref credentials = attr(s, attr(s, judge_model(s, self), N::provider), N::credentials);
    // The dumped credentials are passed on whole. This branch sets neither provider nor
    // provider_specific_args, so the settings end with four keys: seed,
    // data_classification_policy, credentials and model.
    Ref dumped = fqt::call_method(credentials.get(), nm(s, N::model_dump));
    Ref model_id = attr(s, judge_model(s, self), N::model_id);
    dict_set(s, settings.get(), N::credentials, dumped.get());
    dict_set(s, settings.get(), N::model, model_id.get());
  } else if (model_is(s, self, N::AzureOpenAIFoundationModel)) {
    // Without this branch the model would still be refused, but with the general message below.
    fqt::raise(PyExc_Exception, "Azure OpenAI Model provider is not supported.");
  } else {
    fqt::raise(PyExc_Exception, "LLM Model provider is not supported.");
  }
  return settings;
}

Ref get_judge(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  Ref engine_class;
  {
    Ref llm_judge = attr(s, self, N::llm_judge);
    // The truth test comes first so that a judge of None is not asked for its model here. The
    // cross-provider class is then chosen, and the settings method does the reading of the model.
    const bool portkey = fqt::truthy(llm_judge.get()) && model_is(s, self, N::PortKeyGateway);
    engine_class = global(s, portkey ? N::PortKeyInferenceEngine : N::CrossProviderInferenceEngine);
  }
  // Called by name on the object rather than as a C++ function, so the lookup follows whatever the
  // provider holds under that name.
  Ref settings = fqt::call_method(self, nm(s, N::get_inference_engine_params_fn));
  Ref engine = Call().kwargs(settings.get()).call(engine_class.get());
  Ref direct_judge = global(s, N::DirectJudge);
  return Call()
      .kw(nm(s, N::inference_engine), engine.get())
      .kw(nm(s, N::generate_feedback), Py_True)
      .call(direct_judge.get());
}

// Shared by both definitions below; the 1 in each is this table's length and must change with it.
const Param kSelfOnly[] = {{"self"}};

}  // namespace

const fqt::FunctionDef kGetJudge{"__get_judge", "SorvikProvider.__get_judge", nullptr, {kSelfOnly, 1}, get_judge};
const fqt::FunctionDef kGetInferenceEngineParams{"__get_inference_engine_params",
                                                 "SorvikProvider.__get_inference_engine_params",
                                                 nullptr,
                                                 {kSelfOnly, 1},
                                                 get_inference_engine_params};

}  // namespace sorvik
