"""Hostile arguments and re-entrant callbacks: a Python error or a result, never a crash."""

from __future__ import annotations

import gc
import inspect
import types

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from fexlo_quilbo_tessk.entities.foundation_model import CustomFoundationModel

PARSING = "Failed to parse model risk result. "


class Plugin:
    output = None

    def __init__(self, **kwargs):
        pass

    def evaluate_fm_risks(self):
        return Plugin.output

    def get_pdf_report(self, *args):
        return None


@pytest.fixture
def quiet_plugin(raskol, monkeypatch):
    monkeypatch.setattr(raskol, "EvaluateFMRisk", Plugin)
    monkeypatch.setattr(raskol, "print", lambda output: None, raising=False)


def _configuration():
    return types.SimpleNamespace(model_details=CustomFoundationModel(lambda p: 0.5), qb_lumo_configuration=None,
                                 risk_dimensions=None, max_sample_size=None, pdf_report_output_path=None,
                                 thresholds=None)


CLIENT = types.SimpleNamespace(credentials=None)
leaves = st.one_of(st.none(), st.integers(), st.floats(allow_nan=False), st.text(max_size=3))
nested = st.recursive(leaves, lambda inner: st.one_of(st.dictionaries(st.one_of(st.text(max_size=3), st.integers()),
                                                                      inner, max_size=3),
                                                      st.lists(inner, max_size=3)), max_leaves=12)


def _shape(output):
    return [(r, [(b, list(ms.items())) for b, ms in bs.items()]) for r, bs in output.items()]


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(output=nested)
def test_any_plugin_output_gives_its_tree_or_the_parse_error(raskol, quiet_plugin, output):
    Plugin.output = output
    try:
        result = raskol._evaluate_model_risk(_configuration(), CLIENT)
    except ValueError as error:
        assert str(error).startswith(PARSING)
        return
    got = [(r.name, [(b.name, [(m.name, m.value) for m in b.metrics]) for b in r.benchmarks]) for r in result.risks]
    assert got == _shape(output)


class Raising:
    """Every attribute, truth test and text form raises."""

    def __getattr__(self, name):
        raise RuntimeError(f"no {name}")

    def __bool__(self):
        raise RuntimeError("no truth")

    def __repr__(self):
        raise RuntimeError("no repr")


HOSTILE = [Raising(), None, 0, "text", object(), [], {}]


@pytest.mark.parametrize("name", ["get_ovai_credentials", "check_if_model_id_is_valid", "_evaluate_model_risk",
                                  "build_system_credentials"])
@pytest.mark.parametrize("value", HOSTILE, ids=[type(v).__name__ for v in HOSTILE])
def test_hostile_arguments_raise_python_errors(raskol, quiet_plugin, name, value):
    fn = getattr(raskol, name)
    with pytest.raises(Exception):
        fn(*[value] * len(inspect.signature(fn).parameters))


def test_a_default_replaced_during_the_call_stays_alive(raskol, quiet_plugin):
    fn = raskol._evaluate_model_risk
    original = fn.__defaults__
    released = []

    class SelfReplacingDefault:
        credentials = None

        def __bool__(self):
            fn.__defaults__ = original  # drops the last reference the function held
            gc.collect()
            return True

        def __del__(self):
            released.append(True)

    Plugin.output = {"r": {"b": {"m": 1}}}
    fn.__defaults__ = (SelfReplacingDefault(),)
    try:
        result = fn(_configuration())
    finally:
        fn.__defaults__ = original
    assert result.risks[0].benchmarks[0].metrics[0].value == 1
    gc.collect()
    assert released == [True]


def test_globals_removed_while_a_run_is_under_way_give_a_name_error(raskol, quiet_plugin):
    class Vanishing:
        def items(self):
            del raskol.RiskMetric
            return iter([("r", {"b": {"m": 1}})])

    namespace = vars(raskol)
    before = dict(namespace)
    Plugin.output = Vanishing()
    try:
        with pytest.raises(ValueError, match="^Failed to parse model risk result. name 'RiskMetric' is not defined$"):
            raskol._evaluate_model_risk(_configuration(), CLIENT)
    finally:
        # Put the name back where it was, so the namespace keeps its order.
        namespace.clear()
        namespace.update(before)


def test_a_mapping_changed_while_it_is_walked_fails_like_the_interpreter(raskol, quiet_plugin):
    metrics = {"m1": 1}

    class Growing(dict):
        def items(self):
            metrics["m2"] = 2  # before iteration: allowed
            return super().items()

    Plugin.output = {"r": Growing(b=metrics)}
    result = raskol._evaluate_model_risk(_configuration(), CLIENT)
    assert [m.name for m in result.risks[0].benchmarks[0].metrics] == ["m1", "m2"]

    def grow_while_walking(**fields):
        metrics[f"x{len(metrics)}"] = 0
        return types.SimpleNamespace(**fields)

    raskol_risk_metric = raskol.RiskMetric
    try:
        raskol.RiskMetric = grow_while_walking
        with pytest.raises(ValueError, match="dictionary changed size during iteration"):
            raskol._evaluate_model_risk(_configuration(), CLIENT)
    finally:
        raskol.RiskMetric = raskol_risk_metric
