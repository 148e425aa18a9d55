// The judge's inference engine, chosen by the class of the judge model (first match wins), with
// the keywords each engine takes. The model is read from the provider afresh at every use.
#include "provider.hpp"

namespace plindor {

using fqt::Call;
using fqt::CallArgs;
using fqt::Param;
using fqt::Ref;

namespace {

// self.llm_judge.model
Ref judge_model(const State* s, PyObject* self) { return attr(s, attr(s, self, N::llm_judge), N::model); }

// isinstance against a class looked up in the module globals at this call, so a name rebound at
// run time counts from the next test on. Subclasses match too, so where two tested classes are
// related the order of the tests in get_engine decides the engine.
bool model_is(const State* s, PyObject* self, N cls) {
  Ref model = judge_model(s, self);
  Ref type = global(s, cls);
  return fqt::is_instance(model.get(), type.get());
}

// self.llm_judge.model.provider.credentials.model_dump([by_alias=True])
Ref dumped_credentials(const State* s, PyObject* self, bool by_alias) {
  Ref credentials = attr(s, attr(s, judge_model(s, self), N::provider), N::credentials);
  Call dump;
  dump.self(credentials.get());
  // The keyword is left out, not passed as False, when by_alias is false, so model_dump then
  // applies its own default.
  if (by_alias) dump.kw(nm(s, N::by_alias), Py_True);
  return dump.call_method(nm(s, N::model_dump));
}

Ref model_attr(const State* s, PyObject* self, N name) { return attr(s, judge_model(s, self), name); }

// The credentials of a model on the family's AI service, in their key order.
Ref jorvel_credentials(const State* s, PyObject* self) {
  Ref qbai_credentials = attr(s, attr(s, judge_model(s, self), N::provider), N::credentials);
  Ref out = fqt::new_dict();
  auto put = [&](N key, const Ref& value) { fqt::dict_set(out.get(), nm(s, key), value.get()); };
  put(N::url, attr(s, qbai_credentials, N::url));
  Ref api_key = attr(s, qbai_credentials, N::api_key);
  if (fqt::truthy(api_key.get())) put(N::api_key, api_key);
  // A truthy version brings in username and instance_id even when their values are None or empty;
  // password still needs a value of its own. Without a version none of the three is read.
  if (fqt::truthy(attr(s, qbai_credentials, N::version).get())) {
    put(N::username, attr(s, qbai_credentials, N::username));
    put(N::instance_id, attr(s, qbai_credentials, N::instance_id));
    Ref password = attr(s, qbai_credentials, N::password);
    if (fqt::truthy(password.get())) put(N::password, password);
  }
  // A project id wins and space_id is then not even read: a model with project_id "p1" and
  // space_id "s1" yields a dict holding only the project id of the two.
  Ref project_id = model_attr(s, self, N::project_id);
  if (fqt::truthy(project_id.get())) {
    put(N::project_id, project_id);
    return out;
  }
  Ref space_id = model_attr(s, self, N::space_id);
  if (fqt::truthy(space_id.get())) {
    put(N::space_id, space_id);
    return out;
  }
  fqt::raise(PyExc_Exception, "Either project or space id is required");
}

// getattr(model, name, default): only a missing attribute gives the default.
Ref model_attr_or(const State* s, PyObject* self, N name, PyObject* fallback) {
  // An attribute that exists but holds None is returned as None: a model with
  // num_parallel_requests = None passes None on, not the 20 given as fallback.
  Ref model = judge_model(s, self);
  Ref value = fqt::getattr_optional(model.get(), nm(s, name));
  return value ? std::move(value) : Ref::borrow(fallback);
}

Ref bedrock_engine(const State* s, PyObject* self) {
  Ref engine_type = global(s, N::LiteLLMInferenceEngine);
  Ref model_id = model_attr(s, self, N::model_id);
  Ref credentials = dumped_credentials(s, self, false);
  Call call;
  call.kw(nm(s, N::model), model_id.get()).kw(nm(s, N::credentials), credentials.get());
  Ref parameters = model_attr(s, self, N::parameters);
  Ref further;  // owns what the call borrows
  if (fqt::truthy(parameters.get())) {
    // The braces list the keywords already set on the call; a Python call refuses a keyword given
    // twice, so keep this list in step with the kw calls above.
    further = fqt::star_star_keywords(engine_type.get(), parameters.get(), {nm(s, N::model), nm(s, N::credentials)});
    call.kwargs(further.get());
  }
  return call.call(engine_type.get());
}

// engine(model_name=model.model_id, credentials=<dump>)
Ref openai_engine(const State* s, PyObject* self, N engine, bool by_alias) {
  // The engine class is fetched before the model is read, as Python evaluates a callee before its
  // arguments; a missing global therefore raises ahead of any credentials error.
  Ref engine_type = global(s, engine);
  Ref model_id = model_attr(s, self, N::model_id);
  Ref credentials = dumped_credentials(s, self, by_alias);
  return Call().kw(nm(s, N::model_name), model_id.get()).kw(nm(s, N::credentials), credentials.get())
      .call(engine_type.get());
}

Ref get_engine(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];

  if (model_is(s, self, N::QbAIFoundationModel)) {
    // jorvel_credentials runs before the engine class is looked up, so a model with neither
    // project nor space id fails there and no engine is built.
    Ref credentials = jorvel_credentials(s, self);
    Ref engine_type = global(s, N::JorvelInferenceEngineGeneration);
    Ref model_id = model_attr(s, self, N::model_id);
    return Call().kw(nm(s, N::credentials), credentials.get()).kw(nm(s, N::model_name), model_id.get())
        .call(engine_type.get());
  }
  if (model_is(s, self, N::OpenAIFoundationModel)) return openai_engine(s, self, N::OpenAiInferenceEngine, false);
  if (model_is(s, self, N::AzureOpenAIFoundationModel)) {
    return openai_engine(s, self, N::AzureOpenAIInferenceEngine, true);  // credentials dumped by alias
  }
  if (model_is(s, self, N::VertexAIFoundationModel) || model_is(s, self, N::GoogleAIStudioFoundationModel)) {
    Ref engine_type = global(s, N::LiteLLMInferenceEngine);
    Ref model_id = model_attr(s, self, N::model_id);
    Ref credentials = dumped_credentials(s, self, false);
    return Call().kw(nm(s, N::model), model_id.get()).kw(nm(s, N::credentials), credentials.get())
        .call(engine_type.get());
  }
  if (model_is(s, self, N::AWSBedrockFoundationModel)) return bedrock_engine(s, self);
  if (model_is(s, self, N::CustomFoundationModel)) {
    Ref engine_type = global(s, N::CustomFunctionInferenceEngine);
    // Required: a missing _scoring_fn raises here, while the three values after it fall back to
    // "custom_fn", None and 20.
    Ref scoring_fn = model_attr(s, self, N::scoring_fn_attr);
    Ref model_name = model_attr_or(s, self, N::model_id, nm(s, N::custom_fn));
    Ref context = model_attr_or(s, self, N::context, Py_None);
    Ref parallel = model_attr_or(s, self, N::num_parallel_requests, s->twenty);
    return Call()
        .kw(nm(s, N::scoring_fn), scoring_fn.get())
        .kw(nm(s, N::model_name), model_name.get())
        .kw(nm(s, N::context), context.get())
        .kw(nm(s, N::num_parallel_requests), parallel.get())
        .call(engine_type.get());
  }
  if (model_is(s, self, N::PortKeyGateway)) {
    Ref engine_type = global(s, N::PortKeyInferenceEngine);
    Ref credentials = dumped_credentials(s, self, false);
    Ref model_id = model_attr(s, self, N::model_id);
    return Call().kw(nm(s, N::credentials), credentials.get()).kw(nm(s, N::model), model_id.get())
        .call(engine_type.get());
  }
  // Reached when every class test has failed. A provider whose llm_judge is None does not get this
  // far: reading its model raises in the first test.
  fqt::raise(PyExc_Exception, "LLM Model provider is not supported.");
}

const Param kSelfOnly[] = {{"self"}};

}  // namespace

// The name is written unmangled here, while get_llmaj_metric calls it by the mangled text of
// N::get_engine_fn; a rename has to change both.
const fqt::FunctionDef kGetEngine{"__get_ai_evaluator_inference_engine",
                                  "PlindorProvider.__get_ai_evaluator_inference_engine", nullptr, {kSelfOnly, 1},
                                  get_engine};

}  // namespace plindor
