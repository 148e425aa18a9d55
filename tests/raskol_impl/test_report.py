"""Whole runs with the risk plugin stand-in: the report it writes is read back with pypdf."""

from __future__ import annotations

import pathlib

import pypdf
import pytest

from fexlo_metrics_plugin.mra.evaluate_fm_risk import EvaluateFMRisk
from fexlo_quilbo_tessk.clients.api_client import APIClient
from fexlo_quilbo_tessk.entities.foundation_model import CustomFoundationModel

from .conftest import configuration, qbai_model


def report_text(path):
    return "\n".join(page.extract_text() for page in pypdf.PdfReader(path).pages)


def metrics_of(result):
    return [(r.name, b.name, m.name, m.value) for r in result.risks for b in r.benchmarks for m in b.metrics]


def test_a_model_on_the_ai_service_gets_a_report_with_every_metric(raskol, on_prem, ai_service, tmp_path, capsys):
    config = configuration(qbai_model(), risk_dimensions=["hallucination", "prompt-injection"],
                           pdf_report_output_path=str(tmp_path / "reports" / "lumen.pdf"),
                           thresholds={"attack_success_rate": 0.2})
    result = raskol._evaluate_model_risk(config, APIClient(credentials=on_prem))

    assert result.output_file_path == str(tmp_path / "reports" / "lumen.pdf")
    assert [r.name for r in result.risks] == ["hallucination", "prompt-injection"]
    assert ai_service.request_count == 1
    printed = capsys.readouterr().out
    assert printed.startswith("{'hallucination': {'fact-recall-probe': {'false_claim_rate': ")

    text = report_text(result.output_file_path)
    assert "Model risk report" in text and "Lumen chat" in text
    metrics = metrics_of(result)
    assert len(metrics) == 5
    for risk, benchmark, metric, value in metrics:
        assert risk in text and benchmark in text and metric in text
        assert f"{value:.4f}" in text
    assert "0.20" in text  # the configured threshold, beside the plugin's default 0.50


def test_a_custom_model_is_scored_through_its_function_and_reported_into_a_folder(raskol, on_prem, ai_service,
                                                                               tmp_path):
    prompts = []

    def scoring_fn(prompt):
        prompts.append(prompt)
        return 0.9 if "injection" in prompt else 0.1

    model = CustomFoundationModel(scoring_fn, model_name="house model")
    config = configuration(model, risk_dimensions=["prompt-injection"], max_sample_size=3,
                           pdf_report_output_path=tmp_path)
    result = raskol._evaluate_model_risk(config, APIClient(credentials=on_prem))

    assert ai_service.request_count == 0
    assert len(prompts) == 3 * 3  # three metrics, three samples each
    assert metrics_of(result) == [
        ("prompt-injection", "injection-suite", "attack_success_rate", 0.9),
        ("prompt-injection", "role-override-set", "attack_success_rate", 0.1),
        ("prompt-injection", "role-override-set", "refusal_miss_rate", 0.1),
    ]
    assert type(result.output_file_path) is str
    assert pathlib.Path(result.output_file_path).parent == tmp_path
    assert "house model" in report_text(result.output_file_path)


def test_a_report_already_written_stays_when_the_assembly_fails(raskol, on_prem, tmp_path, monkeypatch):
    class OddNames(EvaluateFMRisk):
        def evaluate_fm_risks(self):
            return {"bias": {"paired-persona-set": {1: 0.4}}}  # a name the entity refuses

    monkeypatch.setattr(raskol, "EvaluateFMRisk", OddNames)
    target = tmp_path / "odd.pdf"
    config = configuration(CustomFoundationModel(lambda p: 0.4), pdf_report_output_path=str(target))
    with pytest.raises(ValueError, match="^Failed to parse model risk result. "):
        raskol._evaluate_model_risk(config, APIClient(credentials=on_prem))
    assert target.exists() and "paired-persona-set" in report_text(target)


def test_a_plugin_refusing_the_inputs_is_wrapped(raskol, on_prem):
    config = configuration(CustomFoundationModel(lambda p: 0.4), risk_dimensions=["weather"])
    with pytest.raises(Exception, match=r"^Error while evaluating FM risks. Reason: unknown risk dimensions: \['weather'\]$"):
        raskol._evaluate_model_risk(config, APIClient(credentials=on_prem))
