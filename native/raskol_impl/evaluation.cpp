// The entry: plugin credentials, the plugin's run and optional report, then the plugin's nested
// output turned into a ModelRiskResult. Only the run and the assembly are guarded.
#include "raskol.hpp"

namespace raskol {

using fqt::Call;
using fqt::CallArgs;
using fqt::Iter;
using fqt::Param;
using fqt::Ref;

namespace {

// for key, value in mapping.items(): ... with the pair unpacked as the interpreter does.
template <class Body>
void for_items(const State* s, PyObject* mapping, Body&& body) {
  // Unpacking demands exactly two elements per item; any other length raises. The pair's
  // references live for one pass of the loop, so a body that wants to keep a key or value must
  // store it in an object of its own.
  Ref items = fqt::call_method(mapping, nm(s, N::items));
  Iter it(items.get());
  while (Ref pair = it.next()) {
    Ref kv[2];
    fqt::unpack(pair.get(), kv, 2);
    body(kv[0], kv[1]);
  }
}

// Benchmark(name=..., metrics=[RiskMetric(name=..., value=...), ...])
Ref make_benchmark(const State* s, const Ref& benchmark_name, const Ref& metrics) {
  // Metrics keep the mapping's order: a mapping of m1 to 0.2 and m2 to 0.5 gives two RiskMetric
  // objects in that order, and an empty mapping gives a Benchmark with an empty list.
  Ref risk_metrics = fqt::new_list();
  for_items(s, metrics.get(), [&](const Ref& metric_name, const Ref& value) {
    Ref factory = global(s, N::RiskMetric);
    Ref metric = Call().kw(nm(s, N::name), metric_name.get()).kw(nm(s, N::value), value.get()).call(factory.get());
    fqt::list_append(risk_metrics.get(), metric.get());
  });
  Ref factory = global(s, N::Benchmark);
  return Call().kw(nm(s, N::name), benchmark_name.get()).kw(nm(s, N::metrics), risk_metrics.get()).call(factory.get());
}

// Fills result.risks, read afresh for every risk, by appending.
void assemble(const State* s, const Ref& result, const Ref& fm_risks) {
  // Walks three levels: risk name to benchmarks, benchmark name to metrics, metric name to value.
  // One risk r with benchmark b and metric m at 0.2 becomes a Risk holding one Benchmark holding
  // one RiskMetric.
  for_items(s, fm_risks.get(), [&](const Ref& risk_name, const Ref& benchmarks) {
    Ref risks = attr(s, result, N::risks);
    Ref risk_benchmarks = fqt::new_list();
    for_items(s, benchmarks.get(), [&](const Ref& benchmark_name, const Ref& metrics) {
      fqt::list_append(risk_benchmarks.get(), make_benchmark(s, benchmark_name, metrics).get());
    });
    // The append method comes from the list the result itself exposes, so this works whether or
    // not the result kept the very list it was constructed with.
    Ref append = attr(s, risks, N::append);
    Ref factory = global(s, N::Risk);
    Ref risk = Call().kw(nm(s, N::name), risk_name.get()).kw(nm(s, N::benchmarks), risk_benchmarks.get()).call(factory.get());
    fqt::call(append.get(), {risk.get()});
  });
}

Ref evaluate_model_risk(const CallArgs& a) {
  const State* s = st(a);
  Ref configuration = Ref::borrow(a.args[0]);
  Ref api_client = Ref::borrow(a.args[1]);

  // Any falsy client, including the default None, is replaced by a newly constructed one.
  if (!fqt::truthy(api_client.get())) api_client = fqt::call(global(s, N::APIClient).get());
  Ref build = global(s, N::build_system_credentials);
  Ref credentials = attr(s, api_client, N::credentials);
  // Errors from credentials or the model check arise before the first guard, so callers see them
  // unchanged, for example the ValueError for an unsupported model.
  Ref built = fqt::call(build.get(), {configuration.get(), credentials.get()});
  Ref prepared[2];  // system_credentials, scoring function
  fqt::unpack(built.get(), prepared, 2);

  Ref evaluator_type = global(s, N::EvaluateFMRisk);
  Ref model = attr(s, configuration, N::model_details);
  Ref model_name = attr(s, model, N::model_name);
  Ref risk_dimensions = attr(s, configuration, N::risk_dimensions);
  Ref max_sample_size = attr(s, configuration, N::max_sample_size);
  Ref evaluator = Call()
                      .kw(nm(s, N::system_credentials), prepared[0].get())
                      .kw(nm(s, N::foundation_model_name), model_name.get())
                      .kw(nm(s, N::risk_dimensions), risk_dimensions.get())
                      .kw(nm(s, N::scoring_function), prepared[1].get())
                      .kw(nm(s, N::max_sample_size), max_sample_size.get())
                      .call(evaluator_type.get());

  // Declared outside the guard because the assembly further down needs the plugin's output; the
  // report path stays None when no report is requested.
  Ref fm_risks;
  Ref report_path = Ref::borrow(Py_None);
  try {
    fm_risks = fqt::call_method(evaluator.get(), nm(s, N::evaluate_fm_risks));
    fqt::call(global(s, N::print).get(), {fm_risks.get()});
    Ref output_path = attr(s, configuration, N::pdf_report_output_path);
    // An empty or missing output path skips the report, and then neither the report method nor the
    // thresholds are read.
    if (fqt::truthy(output_path.get())) {
      Ref report = attr(s, evaluator, N::get_pdf_report);
      Ref thresholds = attr(s, configuration, N::thresholds);
      report_path = fqt::call(report.get(), {fm_risks.get(), output_path.get(), thresholds.get()});
    }
  } catch (...) {
    // Control does not come back from this call, so the code below runs only with fm_risks set.
    // Ordinary errors from the run, the printing or the report all leave as Exception with this
    // prefix and the original text.
    rethrow_wrapped(PyExc_Exception, "Error while evaluating FM risks. Reason: ");
  }

  Ref result_type = global(s, N::ModelRiskResult);
  Ref risks = fqt::new_list();
  // The path is turned into text only when there is one; converting None would yield the word None
  // as a file name.
  Ref output_file_path = fqt::truthy(report_path.get()) ? fqt::str_of(report_path.get()) : Ref::borrow(Py_None);
  // The result starts with an empty risk list and is filled afterwards. Its construction stands
  // outside both guards, so an error raised here keeps its own type.
  Ref result =
      Call().kw(nm(s, N::risks), risks.get()).kw(nm(s, N::output_file_path), output_file_path.get()).call(result_type.get());
  try {
    assemble(s, result, fm_risks);
  } catch (...) {
    // A malformed nested output, such as a level without items, surfaces as ValueError here,
    // unlike the run's plain Exception. The partly filled result is discarded.
    rethrow_wrapped(PyExc_ValueError, "Failed to parse model risk result. ");
  }
  return result;
}

const Param kParams[] = {
    {"configuration", "ModelRiskConfiguration"},
    {"api_client", "APIClient | None"},
};

}  // namespace

const fqt::FunctionDef kEvaluateModelRisk{
    "_evaluate_model_risk", nullptr, nullptr, {kParams, 2, nullptr, "ModelRiskResult"}, evaluate_model_risk};

}  // namespace raskol
