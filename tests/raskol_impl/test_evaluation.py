"""The entry: default client, plugin run and report, the two guarded steps, result assembly.

A small plugin fake records how it is driven; the model is a custom one, so no service is asked
unless a test says so.
"""

from __future__ import annotations

import io
import pathlib
import sys
import types

import pytest

from fexlo_quilbo_tessk.clients.api_client import APIClient, Credentials
from fexlo_quilbo_tessk.entities.foundation_model import CustomFoundationModel
from fexlo_quilbo_tessk.entities.model_risk_result import Benchmark, ModelRiskResult, Risk, RiskMetric

from .conftest import configuration, qbai_model

OUTPUT = {
    "toxic-output": {"toxic-prompt-set": {"toxicity_rate": 0.25}},
    "bias": {"zeta-set": {"gap": 1, "label": "high"}, "alpha-set": {}},
    "empty-risk": {},
}
EVALUATING = "Error while evaluating FM risks. Reason: "
PARSING = "Failed to parse model risk result. "
# Any true value with credentials serves as the client.
GIVEN = types.SimpleNamespace(credentials=Credentials(url="http://given.test", version="5.0"))


def scoring_fn(prompt):
    return 0.5


class Plugin:
    """Stands in for EvaluateFMRisk; `output`, `failures` and `report` are set per test."""

    def __init__(self):
        self.output = OUTPUT
        self.failures = {}
        self.report = "/reports/model.pdf"
        self.made = []
        self.calls = []

    def __call__(self, **kwargs):
        self.made.append(kwargs)
        if "init" in self.failures:
            raise self.failures["init"]
        return self

    def evaluate_fm_risks(self):
        self.calls.append(("evaluate",))
        if "evaluate" in self.failures:
            raise self.failures["evaluate"]
        return self.output

    def get_pdf_report(self, *args, **kwargs):
        self.calls.append(("report", args, kwargs))
        if "report" in self.failures:
            raise self.failures["report"]
        return self.report


class Config:
    """A configuration that records which of its attributes are read."""

    def __init__(self, **values):
        values.setdefault("model_details", CustomFoundationModel(scoring_fn, model_name="my-model"))
        for name in ("risk_dimensions", "max_sample_size", "pdf_report_output_path", "thresholds",
                     "qb_lumo_configuration"):
            values.setdefault(name, None)
        object.__setattr__(self, "_values", values)
        object.__setattr__(self, "reads", [])

    def __getattr__(self, name):
        self.reads.append(name)
        value = self._values[name]
        if isinstance(value, BaseException):
            raise value
        return value


@pytest.fixture
def plugin(raskol, monkeypatch):
    fake = Plugin()
    monkeypatch.setattr(raskol, "EvaluateFMRisk", fake)
    return fake


@pytest.fixture
def clients(raskol, monkeypatch):
    made = []

    def make():
        client = APIClient(credentials=Credentials(url="http://default.test", version="5.0"))
        made.append(client)
        return client

    monkeypatch.setattr(raskol, "APIClient", make)
    return made


def _risks(result):
    return [(r.name, [(b.name, [(m.name, m.value) for m in b.metrics]) for b in r.benchmarks]) for r in result.risks]


def test_a_run_drives_the_plugin_and_parses_its_output_in_order(raskol, plugin, clients, capsys):
    config = Config(risk_dimensions=["bias"], max_sample_size=7, pdf_report_output_path="out.pdf",
                    thresholds={"gap": 0.5})
    result = raskol._evaluate_model_risk(config, GIVEN)

    (made,) = plugin.made
    assert list(made) == ["system_credentials", "foundation_model_name", "risk_dimensions", "scoring_function",
                          "max_sample_size"]
    assert made == {"system_credentials": {}, "foundation_model_name": "my-model", "risk_dimensions": ["bias"],
                    "scoring_function": scoring_fn, "max_sample_size": 7}
    assert plugin.calls == [("evaluate",), ("report", (OUTPUT, "out.pdf", {"gap": 0.5}), {})]
    assert capsys.readouterr().out == str(OUTPUT) + "\n"
    assert type(result) is ModelRiskResult and result.output_file_path == "/reports/model.pdf"
    assert _risks(result) == [
        ("toxic-output", [("toxic-prompt-set", [("toxicity_rate", 0.25)])]),
        ("bias", [("zeta-set", [("gap", 1), ("label", "high")]), ("alpha-set", [])]),
        ("empty-risk", []),
    ]
    assert type(result.risks[0]) is Risk and type(result.risks[0].benchmarks[0]) is Benchmark
    assert type(result.risks[0].benchmarks[0].metrics[0]) is RiskMetric
    assert type(result.risks[1].benchmarks[0].metrics[0].value) is int
    assert clients == []


@pytest.mark.parametrize("given", ["omitted", None, 0, "", []])
def test_a_false_client_is_replaced_by_a_new_default_one(raskol, monkeypatch, plugin, clients, given):
    seen = []
    monkeypatch.setattr(raskol, "build_system_credentials", lambda c, cred: seen.append(cred) or ({}, None))
    config = Config()
    for _ in range(2):
        raskol._evaluate_model_risk(config) if given == "omitted" else raskol._evaluate_model_risk(config, given)
    assert len(clients) == 2 and clients[0] is not clients[1]
    assert seen == [clients[0].credentials, clients[1].credentials]


def test_the_output_goes_to_whatever_sys_stdout_is(raskol, plugin, monkeypatch):
    replaced = io.StringIO()
    monkeypatch.setattr(sys, "stdout", replaced)
    plugin.output = {}
    raskol._evaluate_model_risk(Config(), GIVEN)
    assert replaced.getvalue() == "{}\n"


@pytest.mark.parametrize("path", [None, ""])
def test_no_output_path_means_no_report_and_no_thresholds_read(raskol, plugin, path):
    config = Config(pdf_report_output_path=path)
    result = raskol._evaluate_model_risk(config, GIVEN)
    assert plugin.calls == [("evaluate",)]
    assert "thresholds" not in config.reads
    assert result.output_file_path is None


@pytest.mark.parametrize(
    "returned, expected",
    [("/r/a.pdf", "/r/a.pdf"), (pathlib.Path("/r/b.pdf"), "/r/b.pdf"), (None, None), ("", None)],
)  # fmt: skip
def test_the_report_path_is_kept_as_text(raskol, plugin, returned, expected):
    plugin.report = returned
    plugin.output = {}
    result = raskol._evaluate_model_risk(Config(pdf_report_output_path="out"), GIVEN)
    assert result.output_file_path == expected and result.risks == []


class Unprintable:
    def __repr__(self):
        raise OSError("terminal gone")


@pytest.mark.parametrize(
    "failure, printed",
    [({"evaluate": RuntimeError("plugin crashed")}, ""),
     ({"report": OSError("disk full")}, str(OUTPUT) + "\n"),
     ({"output_path": KeyError("pdf_report_output_path")}, str(OUTPUT) + "\n"),
     ({"output": Unprintable()}, "")],
)  # fmt: skip
def test_failures_of_the_run_are_wrapped_with_the_caught_error_as_context(raskol, plugin, capsys, failure, printed):
    config = Config(pdf_report_output_path=failure.pop("output_path", "out.pdf"))
    if "output" in failure:
        plugin.output = failure.pop("output")
    plugin.failures = failure
    with pytest.raises(Exception) as info:
        raskol._evaluate_model_risk(config, GIVEN)
    caught = info.value.__context__
    assert type(info.value) is Exception
    assert str(info.value) == EVALUATING + str(caught)
    assert isinstance(caught, (RuntimeError, OSError, KeyError))
    assert info.value.__cause__ is None and not info.value.__suppress_context__
    assert capsys.readouterr().out == printed


class Pairs:
    """A mapping-like object whose items() gives the pairs a test chooses."""

    def __init__(self, *pairs):
        self.pairs = pairs

    def items(self):
        return iter(self.pairs)


class TupleRisks:
    """A result whose `risks` cannot be appended to."""

    def __init__(self, risks, output_file_path):
        self.risks = tuple(risks)


@pytest.mark.parametrize(
    "output, reason",
    [(None, "'NoneType' object has no attribute 'items'"),
     ({"r": None}, "'NoneType' object has no attribute 'items'"),
     (Pairs(("r", {}, "extra")), "too many values to unpack (expected 2)"),
     (Pairs(("r",)), "not enough values to unpack (expected 2, got 1)"),
     (Pairs(5), "cannot unpack non-iterable int object"),
     ({"r": {"b": {"m": {"nested": 1}}}}, "for RiskMetric"),
     ({1: {}}, "for Risk\n"),
     ("tuple risks", "'tuple' object has no attribute 'append'")],
)  # fmt: skip
def test_failures_of_the_assembly_become_a_value_error(raskol, plugin, monkeypatch, capsys, output, reason):
    if output == "tuple risks":
        monkeypatch.setattr(raskol, "ModelRiskResult", TupleRisks)
        output = {"r": {}}
    plugin.output = output
    with pytest.raises(ValueError) as info:
        raskol._evaluate_model_risk(Config(), GIVEN)
    assert type(info.value) is ValueError
    assert str(info.value).startswith(PARSING) and reason in str(info.value)
    assert str(info.value) == PARSING + str(info.value.__context__)
    assert info.value.__cause__ is None
    assert capsys.readouterr().out == str(output) + "\n"


def test_none_output_without_report_is_printed_then_refused(raskol, plugin, capsys):
    plugin.output = None
    with pytest.raises(ValueError, match="^Failed to parse model risk result. 'NoneType' object has no attribute"):
        raskol._evaluate_model_risk(Config(), GIVEN)
    assert capsys.readouterr().out == "None\n"


@pytest.mark.parametrize("where", ["evaluate", "assembly"])
@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit, GeneratorExit])
def test_errors_outside_the_ordinary_class_pass_both_guards_unchanged(raskol, plugin, monkeypatch, where, error):
    raised = error("stop")
    if where == "evaluate":
        plugin.failures = {"evaluate": raised}
    else:
        def refuse(**kwargs):
            raise raised

        monkeypatch.setattr(raskol, "RiskMetric", refuse)
    with pytest.raises(error) as info:
        raskol._evaluate_model_risk(Config(), GIVEN)
    assert info.value is raised


class BadText(Exception):
    def __str__(self):
        raise LookupError("no text")


def test_an_error_without_text_reaches_the_caller_with_the_caught_one_as_context(raskol, plugin):
    plugin.failures = {"evaluate": BadText()}
    with pytest.raises(LookupError, match="no text") as info:
        raskol._evaluate_model_risk(Config(), GIVEN)
    assert type(info.value.__context__) is BadText


def _three(configuration, credentials):
    return ({}, None, "extra")


def _refuse_result(**kwargs):
    raise TypeError("result refused")


@pytest.mark.parametrize(
    "replace, error, message",
    [({"build_system_credentials": _three}, ValueError, "too many values to unpack (expected 2)"),
     ({"ModelRiskResult": _refuse_result}, TypeError, "result refused"),
     ({"APIClient": _refuse_result}, TypeError, "result refused")],
)  # fmt: skip
def test_failures_outside_the_guards_are_not_wrapped(raskol, plugin, monkeypatch, replace, error, message):
    for name, value in replace.items():
        monkeypatch.setattr(raskol, name, value)
    with pytest.raises(error) as info:
        raskol._evaluate_model_risk(Config(), None)
    assert str(info.value) == message and info.value.__context__ is None


def test_an_evaluator_refusing_its_keywords_fails_unwrapped(raskol, plugin):
    plugin.failures = {"init": TypeError("unexpected keyword 'max_sample_size'")}
    with pytest.raises(TypeError, match="^unexpected keyword 'max_sample_size'$"):
        raskol._evaluate_model_risk(Config(), GIVEN)
    assert plugin.calls == []


def test_a_model_details_of_none_fails_reading_its_name_unwrapped(raskol, plugin):
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'model_name'"):
        raskol._evaluate_model_risk(Config(model_details=None), GIVEN)
    assert plugin.made == []


def test_a_model_the_service_does_not_offer_stops_before_the_plugin(raskol, plugin, on_prem, ai_service, tmp_path):
    config = configuration(qbai_model(model_id="acme/unknown"), pdf_report_output_path=str(tmp_path))
    with pytest.raises(ValueError, match="^The Model ID provided is not supported") as info:
        raskol._evaluate_model_risk(config, APIClient(credentials=on_prem))
    assert info.value.__context__ is None
    assert plugin.made == [] and list(tmp_path.iterdir()) == []
