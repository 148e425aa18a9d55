// Criteria judge provider: module start-up and the class `SorvikProvider`.
//
// The module body imports what the provider uses, imports both judging libraries through one
// lazy module that it loads at once (so a missing library fails this import), copies the library
// names out of it, then binds VARIABLES_PATTERN and the class. Every operation finds module-level
// names in the module namespace when it runs.
#include "provider.hpp"

namespace sorvik {

using fqt::Call;
using fqt::Ref;

namespace {

const char* const kLibraryImports[] = {
    "from sorvik.judges import Criteria as SVCriteria",
    "from sorvik.judges import CriteriaOption as SVCriteriaOption",
    "from sorvik.judges import DirectInstance, DirectJudge",
    "from plindor.inference import CrossProviderInferenceEngine",
};
// Read from the lazy module in this order, each into the global of the same name.
const N kLibraryNames[] = {N::SVCriteria, N::SVCriteriaOption, N::DirectInstance, N::DirectJudge,
                           N::CrossProviderInferenceEngine};

void import_libraries(const State* s) {
  const fqt::RuntimeState* rt = &s->rt;
  {
    Ref lazy_module = global(s, N::LazyModule);
    Call call;
    Ref statements[4];
    for (int i = 0; i < 4; ++i) {
      statements[i] = fqt::new_str(kLibraryImports[i]);
      call.arg(statements[i].get());
    }
    Ref lazy_name = fqt::new_str("lazy_sv");
    Ref sv_imports = call.kw(nm(s, N::name), lazy_name.get()).call(lazy_module.get());
    fqt::set_global(rt, nm(s, N::sv_imports), sv_imports.get());
  }
  {
    Ref load = global(s, N::load);
    Ref sv_imports = global(s, N::sv_imports);
    fqt::call(load.get(), {sv_imports.get()});
  }
  for (N name : kLibraryNames) {
    Ref sv_imports = global(s, N::sv_imports);
    Ref value = attr(s, sv_imports, name);
    fqt::set_global(rt, nm(s, name), value.get());
  }
}

Ref make_provider_class(PyObject* module, const State* s) {
  fqt::ClassStatement body(&s->rt, "SorvikProvider");
  Ref doc = fqt::new_str("\n    The class to invoke sorvik library for computing the LLMAJ metrics.\n    ");
  body.set("__doc__", doc.get());

  // The two default lists (`context_fields`, `thresholds`), made once and shared by every
  // provider made without them.
  Ref context_fields = fqt::new_list();
  Ref thresholds = fqt::new_list();
  Ref init_defaults = fqt::check(
      PyTuple_Pack(7, Py_None, Py_None, context_fields.get(), Py_None, Py_None, Py_None, thresholds.get()));
  body.method(module, kInit, init_defaults.get());
  // The other members in the order of the class body.
  body.methods(module,
               {&kEvaluateAsync, &kEvaluate, &kGetJudge, &kGetInstances, &kGetInferenceEngineParams, &kGetCriteria,
                &kPostProcess});
  return body.finish();
}

int exec_module(PyObject* module) {
  return fqt::boundary_status([&] {
    State* s = fqt::init_module_state<State>(module, N_texts);
    s->zero = fqt::new_int(0).release();
    s->one = fqt::new_int(1).release();
    s->seed_value = fqt::new_int(36).release();
    s->fill_prompt = fqt::make_function(module, &kFillPrompt).release();
    const fqt::RuntimeState* rt = &s->rt;

    fqt::import_module_into(rt, "asyncio");
    fqt::import_module_into(rt, "functools");
    fqt::import_module_into(rt, "re");
    fqt::import_module_into(rt, "pandas", "pd");
    fqt::import_into(rt, "lazy_imports", "LazyModule");
    fqt::import_into(rt, "lazy_imports", "load");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.criteria", "Option");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.enums", "EvaluationProvider");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.enums", "MetricGroup");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.evaluation_result", "AggregateMetricResult");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.evaluation_result", "RecordMetricResult");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.foundation_model", "AzureOpenAIFoundationModel");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.foundation_model", "OpenAIFoundationModel");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.foundation_model", "PortKeyGateway");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.foundation_model", "QbAIFoundationModel");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.llm_judge", "LLMJudge");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.metric_threshold", "MetricThreshold");
    fqt::import_into(rt, "fexlo_quilbo_tessk.providers.inference_engines.portkey_inference_engine",
                     "PortKeyInferenceEngine");
    fqt::import_into(rt, "fexlo_quilbo_tessk.utils.async_util", "start_event_loop_run_func");

    import_libraries(s);
    Ref pattern = fqt::new_str("\\{([a-zA-Z_][a-zA-Z0-9_]*)\\}");
    fqt::set_global(rt, nm(s, N::VARIABLES_PATTERN), pattern.get());

    Ref provider_class = make_provider_class(module, s);
    fqt::set_global(rt, "SorvikProvider", provider_class.get());
    return 0;
  });
}

}  // namespace
}  // namespace sorvik

FQT_DEFINE_MODULE(sorvik_provider, sorvik::State, sorvik::exec_module)
