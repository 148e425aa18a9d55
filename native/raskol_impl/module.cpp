// Model risk evaluation: module start-up. The body imports what the functions use, in order,
// then binds the four functions; each finds module-level names in the namespace when it runs.
#include "raskol.hpp"

namespace raskol {
namespace {

// Runs inside a boundary that turns a C++ exception into a failure status for the interpreter. The
// state comes first because the imports work through its runtime part; a failing import stops
// start-up before any function is added.
int exec_module(PyObject* module) {
  return fqt::boundary_status([&] {
    State* s = fqt::init_module_state<State>(module, N_texts);
    const fqt::RuntimeState* rt = &s->rt;

    fqt::import_module_into(rt, "inspect");
    fqt::import_into(rt, "urllib.parse", "urlsplit");
    fqt::import_into(rt, "fexlo_metrics_plugin.mra.evaluate_fm_risk", "EvaluateFMRisk");
    fqt::import_into(rt, "fexlo_quilbo_ai.client", "APIClient", "QuilboAIAPIClient");
    fqt::import_into(rt, "fexlo_quilbo_ai.credentials", "Credentials", "QuilboAICredentials");
    fqt::import_into(rt, "fexlo_quilbo_ai.foundation_models_manager", "FoundationModelsManager");
    // This binds the name APIClient a second time, after the AI client module did. The later
    // import prevails, so evaluate_model_risk constructs its default client from this class;
    // swapping the two would change that.
    fqt::import_into(rt, "fexlo_quilbo_tessk.clients.api_client", "APIClient");
    fqt::import_into(rt, "fexlo_quilbo_tessk.config.model_risk_configuration", "ModelRiskConfiguration");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.foundation_model", "CustomFoundationModel");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.foundation_model", "QbAIFoundationModel");
    for (const char* entity : {"Benchmark", "ModelRiskResult", "Risk", "RiskMetric"}) {
      fqt::import_into(rt, "fexlo_quilbo_tessk.entities.model_risk_result", entity);
    }
    fqt::import_into(rt, "fexlo_quilbo_tessk.utils.url_mapping", "VDL_URL_MAPPING");

    fqt::add_function(module, &kGetOvaiCredentials);
    fqt::add_function(module, &kCheckIfModelIdIsValid);
    // One default for two parameters applies to the last, as in Python: api_client may be omitted
    // and becomes None, while configuration stays required.
    fqt::Ref defaults = fqt::check(PyTuple_Pack(1, Py_None));
    fqt::add_function(module, &kEvaluateModelRisk, defaults.get());
    fqt::add_function(module, &kBuildSystemCredentials);
    return 0;
  });
}

}  // namespace
}  // namespace raskol

FQT_DEFINE_MODULE(raskol_impl, raskol::State, raskol::exec_module)
