"""What the module looks like to Python code, and how it refuses a wrong call."""

from __future__ import annotations

import inspect
import subprocess
import sys
import urllib.parse

import pytest

import fexlo_quilbo_ai.client
import fexlo_quilbo_ai.credentials
import fexlo_quilbo_ai.foundation_models_manager
from fexlo_metrics_plugin.mra.evaluate_fm_risk import EvaluateFMRisk
from fexlo_quilbo_tessk.clients.api_client import APIClient
from fexlo_quilbo_tessk.config.model_risk_configuration import ModelRiskConfiguration
from fexlo_quilbo_tessk.entities import foundation_model, model_risk_result
from fexlo_quilbo_tessk.utils.url_mapping import VDL_URL_MAPPING

BOUND = [
    ("inspect", inspect),
    ("urlsplit", urllib.parse.urlsplit),
    ("EvaluateFMRisk", EvaluateFMRisk),
    ("QuilboAIAPIClient", fexlo_quilbo_ai.client.APIClient),
    ("QuilboAICredentials", fexlo_quilbo_ai.credentials.Credentials),
    ("FoundationModelsManager", fexlo_quilbo_ai.foundation_models_manager.FoundationModelsManager),
    ("APIClient", APIClient),
    ("ModelRiskConfiguration", ModelRiskConfiguration),
    ("CustomFoundationModel", foundation_model.CustomFoundationModel),
    ("QbAIFoundationModel", foundation_model.QbAIFoundationModel),
    ("Benchmark", model_risk_result.Benchmark),
    ("ModelRiskResult", model_risk_result.ModelRiskResult),
    ("Risk", model_risk_result.Risk),
    ("RiskMetric", model_risk_result.RiskMetric),
    ("VDL_URL_MAPPING", VDL_URL_MAPPING),
]
FUNCTIONS = ["get_ovai_credentials", "check_if_model_id_is_valid", "_evaluate_model_risk", "build_system_credentials"]

GET_OVAI_DOC = (
    "\n    Retrieves and prepares OVAI credentials from the given ovtessk_credentials.\n"
    "    This function extracts credentials from the provided ovtessk_credentials and maps them to the\n"
    "    required fields for initializing an AI API client. It handles specific cases for different\n"
    "    environments (e.g., KPX and cloud) by adjusting the fields accordingly.\n"
    "    Args:\n"
    "        ovtessk_credentials (object): The ovTESSK API credentials.\n"
    "\n"
    "    Returns:\n"
    "        QuilboAIAPIClient: An instance of the AI API client initialized with the mapped credentials.\n"
    "\n    "
)
CHECK_DOC = (
    "\n    Check if the given model ID is valid by retrieving its specifications.\n"
    "\n"
    "    Parameters:\n"
    "    model_id (str): The ID of the model to check.\n"
    "    qbai_client (APIClient): The API client instance to use for the request.\n"
    "\n"
    "    Raises:\n"
    "    ValueError: If an error occurs while checking the model ID.\n"
    "    "
)


def test_namespace_binds_imports_then_functions_in_order(raskol):
    assert raskol.__doc__ is None
    names = [n for n in vars(raskol) if not n.startswith("__")]
    assert names == [n for n, _ in BOUND] + FUNCTIONS
    for name, value in BOUND:
        assert getattr(raskol, name) is value, name


@pytest.mark.parametrize(
    "name, params, doc, annotations, defaults",
    [
        ("get_ovai_credentials", ["ovtessk_credentials"], GET_OVAI_DOC, {}, None),
        ("check_if_model_id_is_valid", ["model_id", "qbai_client"], CHECK_DOC, {}, None),
        ("_evaluate_model_risk", ["configuration", "api_client"], None,
         {"configuration": "ModelRiskConfiguration", "api_client": "APIClient | None", "return": "ModelRiskResult"},
         (None,)),
        ("build_system_credentials", ["configuration", "credentials"], None, {}, None),
    ],
)  # fmt: skip
def test_functions_introspect_like_python_functions(raskol, name, params, doc, annotations, defaults):
    fn = getattr(raskol, name)
    assert (fn.__name__, fn.__qualname__, fn.__module__) == (name, name, raskol.__name__)
    assert fn.__doc__ == doc
    assert fn.__annotations__ == annotations
    assert fn.__defaults__ == defaults and fn.__kwdefaults__ is None
    signature = inspect.signature(fn)
    assert list(signature.parameters) == params
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in signature.parameters.values())
    assert not inspect.iscoroutinefunction(fn)


@pytest.mark.parametrize(
    "name, args, kwargs, message",
    [
        ("get_ovai_credentials", (), {}, "get_ovai_credentials() missing 1 required positional argument: 'ovtessk_credentials'"),
        ("get_ovai_credentials", (1, 2), {}, "get_ovai_credentials() takes 1 positional argument but 2 were given"),
        ("check_if_model_id_is_valid", ("m",), {"client": 1}, "check_if_model_id_is_valid() got an unexpected keyword argument 'client'"),
        ("build_system_credentials", (1,), {"configuration": 1}, "build_system_credentials() got multiple values for argument 'configuration'"),
        ("_evaluate_model_risk", (), {}, "_evaluate_model_risk() missing 1 required positional argument: 'configuration'"),
        ("_evaluate_model_risk", (1, 2, 3), {}, "_evaluate_model_risk() takes from 1 to 2 positional arguments but 3 were given"),
        ("_evaluate_model_risk", (1,), {"apiclient": None}, "_evaluate_model_risk() got an unexpected keyword argument 'apiclient'"),
    ],
)  # fmt: skip
def test_wrong_calls_raise_the_interpreters_type_error_before_any_work(raskol, monkeypatch, name, args, kwargs,
                                                                        message):
    def no_work(*a, **k):
        raise AssertionError("work started")

    fn = getattr(raskol, name)
    for used in ("APIClient", "FoundationModelsManager", "inspect", "build_system_credentials"):
        monkeypatch.setattr(raskol, used, no_work)
    with pytest.raises(TypeError) as info:
        fn(*args, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "setup, error",
    [("sys.modules['fexlo_metrics_plugin.mra.evaluate_fm_risk'] = None", "ModuleNotFoundError"),
     ("sys.modules['fexlo_quilbo_ai.foundation_models_manager'] = types.ModuleType('x')",
      "ImportError: cannot import name 'FoundationModelsManager'")],
)  # fmt: skip
def test_a_missing_import_fails_the_import_of_the_module(setup, error):
    code = f"import sys, types\n{setup}\nimport fexlo_quilbo_tessk.evaluators.impl.raskol_impl"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 1 and error in done.stderr.strip().splitlines()[-1]


SIDE_BY_SIDE_IMPORT = """
import sys, types
import fexlo_quilbo_ai.foundation_models_manager as fm
{setup}
def python():
    from fexlo_quilbo_ai.foundation_models_manager import FoundationModelsManager
def native():
    import fexlo_quilbo_tessk.evaluators.impl.raskol_impl
for attempt in (python, native):
    try:
        attempt()
    except ImportError as e:
        print(repr((type(e).__name__, str(e), e.name, e.path, e.name_from)))
"""


@pytest.mark.parametrize(
    "setup",
    ["del fm.FoundationModelsManager",  # a module with a file
     "sys.modules[fm.__name__] = types.ModuleType(fm.__name__)"],  # one without: unknown location
    ids=["module file", "unknown location"],
)  # fmt: skip
def test_a_missing_name_raises_the_interpreters_import_error(setup):
    code = SIDE_BY_SIDE_IMPORT.format(setup=setup)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    python, native = done.stdout.splitlines()
    assert python == native
