"""Memory stays flat over many runs, on the way to a result and on the wrapped failures."""

from __future__ import annotations

import types

import pytest

from fexlo_quilbo_tessk.entities.foundation_model import CustomFoundationModel
from fexlo_quilbo_tessk.config.model_risk_configuration import ModelRiskConfiguration

OUTPUT = {"risk": {"bench": {"m1": 0.1, "m2": 0.2}, "other": {}}}


class Plugin:
    def __init__(self, **kwargs):
        self.kwargs = kwargs

    def evaluate_fm_risks(self):
        return OUTPUT

    def get_pdf_report(self, output, path, thresholds):
        return path


class FailingPlugin(Plugin):
    def evaluate_fm_risks(self):
        raise RuntimeError("plugin failed")


class Entity:
    def __init__(self, **fields):
        self.__dict__.update(fields)


@pytest.mark.parametrize("plugin", [Plugin, FailingPlugin], ids=["result", "wrapped failure"])
def test_memory_flat_over_many_runs(raskol, monkeypatch, memory_growth, plugin):
    monkeypatch.setattr(raskol, "EvaluateFMRisk", plugin)
    monkeypatch.setattr(raskol, "print", lambda output: None, raising=False)
    for entity in ("ModelRiskResult", "Risk", "Benchmark", "RiskMetric"):
        monkeypatch.setattr(raskol, entity, Entity)
    client = types.SimpleNamespace(credentials=None)
    config = ModelRiskConfiguration(model_details=CustomFoundationModel(lambda p: 0.5),
                                    pdf_report_output_path="report.pdf")

    def run(n):
        for _ in range(n):
            try:
                raskol._evaluate_model_risk(config, client)
            except Exception:
                pass

    rss, objects = memory_growth(run)
    assert rss < 2 * 1024 * 1024 and objects < 100, (rss, objects)


def test_memory_flat_over_many_credential_builds_and_refusals(raskol, monkeypatch, memory_growth):
    class Manager:
        def __init__(self, client):
            pass

        def get_model_specs(self, model_id=None, get_all=False):
            return {"resources": [{"model_id": "a"}, {"model_id": "b"}]} if get_all else None

    monkeypatch.setattr(raskol, "FoundationModelsManager", Manager)
    package = types.SimpleNamespace(url="http://onprem.test", version="5.0", username="u", api_key="k")

    def run(n):
        for _ in range(n):
            client = raskol.get_ovai_credentials(package)
            try:
                raskol.check_if_model_id_is_valid("m", client)
            except ValueError:
                pass

    rss, objects = memory_growth(run, cycles=30_000)
    assert rss < 2 * 1024 * 1024 and objects < 100, (rss, objects)
