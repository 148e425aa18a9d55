"""The model-risk entry's time against the time of its outside calls alone.

"outside calls alone" makes exactly the calls the module makes (plugin, print, result entities;
signature inspection, SDK credentials and client for the credentials) from plain Python, with no
module in between; the difference is what the module itself costs.
Run: .venv/bin/python benchmarks/bench_raskol.py  (after scripts/setup.sh)
"""

from __future__ import annotations

import inspect
import io
import sys
import types

from _common import best_of_pair

from fexlo_quilbo_ai.client import APIClient as SdkClient
from fexlo_quilbo_ai.credentials import Credentials as SdkCredentials
from fexlo_quilbo_tessk.config.model_risk_configuration import ModelRiskConfiguration
from fexlo_quilbo_tessk.entities.foundation_model import CustomFoundationModel, QbAIFoundationModel
from fexlo_quilbo_tessk.entities.model_risk_result import Benchmark, ModelRiskResult, Risk, RiskMetric
from fexlo_quilbo_tessk.evaluators.impl import raskol_impl

RISKS, BENCHMARKS, METRICS = 10, 10, 10
OUTPUT = {f"risk{r}": {f"bench{b}": {f"m{m}": m / 10 for m in range(METRICS)} for b in range(BENCHMARKS)}
          for r in range(RISKS)}


class Plugin:
    def __init__(self, **kwargs):
        pass

    def evaluate_fm_risks(self):
        return OUTPUT


def outside_entry(configuration):
    plugin = Plugin(system_credentials={}, foundation_model_name=configuration.model_details.model_name,
                    risk_dimensions=None, scoring_function=configuration.model_details._scoring_fn,
                    max_sample_size=None)
    output = plugin.evaluate_fm_risks()
    print(output)
    result = ModelRiskResult(risks=[], output_file_path=None)
    for risk, benchmarks in output.items():
        risks = result.risks
        risks.append(Risk(name=risk, benchmarks=[
            Benchmark(name=b, metrics=[RiskMetric(name=m, value=v) for m, v in metrics.items()])
            for b, metrics in benchmarks.items()]))
    return result


def outside_credentials(configuration, package):
    model = configuration.model_details
    isinstance(model, QbAIFoundationModel)
    project_id, model_id = model.project_id, model.model_id
    fields = {}
    for name in inspect.signature(SdkCredentials.__init__).parameters:
        if hasattr(package, name):
            fields[name] = getattr(package, name)
    fields["instance_id"] = "zandrik"
    SdkClient(SdkCredentials(**fields))
    own = model.provider.credentials
    configuration.qb_lumo_configuration
    return {"quilbo_ai_project_id": project_id, "quilbo_ai_model_id": model.model_id,
            "quilbo_ai_endpoint_url": package.url if own is None and package.version else None,
            "quilbo_ai_kpx_username": package.username, "quilbo_ai_kpx_apikey": package.api_key}, None


def main():
    raskol_impl.EvaluateFMRisk = Plugin
    raskol_impl.check_if_model_id_is_valid = lambda model_id, client: None
    sys.stdout, real_stdout = io.StringIO(), sys.stdout
    client = types.SimpleNamespace(credentials=None)
    custom = ModelRiskConfiguration(model_details=CustomFoundationModel(lambda p: 0.5))
    package = types.SimpleNamespace(url="http://onprem.test", version="5.0", username="u", api_key="k")
    hosted = ModelRiskConfiguration(model_details=QbAIFoundationModel(model_id="m", project_id="p",
                                                                      provider=types.SimpleNamespace(credentials=None)))
    try:
        entry = best_of_pair(lambda: raskol_impl._evaluate_model_risk(custom, client),
                             lambda: outside_entry(custom), 15)
        creds = best_of_pair(lambda: [raskol_impl.build_system_credentials(hosted, package) for _ in range(1000)],
                             lambda: [outside_credentials(hosted, package) for _ in range(1000)], 9)
    finally:
        sys.stdout = real_stdout
    for label, (ours, base) in ((f"entry, {RISKS * BENCHMARKS * METRICS:,} metrics parsed", entry),
                                ("credentials of a hosted model, 1,000 calls", creds)):
        print(f"{label:<44} module {ours * 1e3:8.2f} ms   outside calls alone {base * 1e3:8.2f} ms"
              f"   module share {(ours - base) / ours:6.1%}   ratio {ours / base:5.2f}")


if __name__ == "__main__":
    main()
