"""Construction: entry checks, the client requirement, endpoint, TLS flag and attributes."""

import sys
from types import SimpleNamespace

import pytest

import fexlo_quilbo_tessk.providers.brontal_provider as brontal
from fexlo_quilbo_tessk.config import GenAIConfiguration
from fexlo_quilbo_tessk.entities.enums import MetricGroup
from fexlo_quilbo_tessk.entities.metric_threshold import MetricThreshold
from fexlo_quilbo_tessk.utils import url_mapping
from fexlo_quilbo_tessk.utils.url_mapping import VdlUrlEntry

from .conftest import client_for, make_provider

BrontalProvider = brontal.BrontalProvider
ON_PREM = "http://127.0.0.1:9"


class Text(str):
    pass


class Items(list):
    pass


def build(*args, **kwargs):
    kwargs.setdefault("api_client", client_for(ON_PREM))
    return BrontalProvider(GenAIConfiguration(), *args, **kwargs)


ENTRY_CHECKS = [
    ("name subclass", (Text("hap"), "Hap"), {}, "metric_name", "str", "Text"),
    ("name none", (None, "Hap"), {}, "metric_name", "str", "NoneType"),
    ("display name int", ("hap", 3), {}, "metric_display_name", "str", "int"),
    ("method int", ("hap", "Hap", 3), {}, "metric_method", "str", "int"),
    ("thresholds tuple", ("hap", "Hap"), {"thresholds": ()}, "thresholds", "list", "tuple"),
    ("thresholds none", ("hap", "Hap"), {"thresholds": None}, "thresholds", "list", "NoneType"),
    ("thresholds subclass", ("hap", "Hap"), {"thresholds": Items()}, "thresholds", "list", "Items"),
    ("first failing parameter wins", (None, "Hap"), {"thresholds": None}, "metric_name", "str", "NoneType"),
    ("checked before the client", (None, "Hap"), {"api_client": None}, "metric_name", "str", "NoneType"),
]


@pytest.mark.parametrize("args, kwargs, param, expected, got", [c[1:] for c in ENTRY_CHECKS],
                         ids=[c[0] for c in ENTRY_CHECKS])
def test_entry_checks_refuse_anything_but_the_exact_type(args, kwargs, param, expected, got):
    message = f"Argument '{param}' has incorrect type (expected {expected}, got {got})"
    with pytest.raises(TypeError) as info:
        build(*args, **kwargs)
    assert str(info.value) == message


def test_optional_method_and_untested_parameters_pass():
    group, thresholds = MetricGroup.CONTENT_SAFETY, [MetricThreshold()]
    provider = build("hap", "Hap", None, group, thresholds)
    assert (provider.metric_method, provider.metric_group, provider.thresholds) == (None, group, thresholds)
    assert provider.thresholds is thresholds
    by_name = BrontalProvider(configuration="anything", metric_name="hap", metric_display_name="Hap",
                              api_client=client_for(ON_PREM))
    assert by_name.configuration == "anything"


WRONG_CALLS = [
    ((), "BrontalProvider.__init__() missing 2 required positional arguments: 'metric_name' and "
         "'metric_display_name'"),
    (("hap", "Hap", None, None, [], "extra"), "BrontalProvider.__init__() takes from 4 to 7 positional arguments "
                                              "but 8 were given"),
]  # fmt: skip


@pytest.mark.parametrize("args, message", WRONG_CALLS)
def test_wrong_calls_use_the_interpreters_wording(args, message):
    with pytest.raises(TypeError) as info:
        build(*args)
    assert str(info.value) == message
    with pytest.raises(TypeError, match="got multiple values for argument 'metric_name'"):
        build("hap", "Hap", metric_name="hap")


@pytest.mark.parametrize("client", [None, False, 0, "", {}], ids=repr)
@pytest.mark.parametrize("method", [None, "detector"])
def test_a_missing_or_false_client_is_refused(client, method):
    expected = (f"FEXLO Quilbo Tessora SDK must be initialized to compute hap using {method}. Please initialize "
                "the client to proceed, or remove this metric from the evaluation.")
    with pytest.raises(ValueError) as info:
        build("hap", "Hap", method, api_client=client)
    assert str(info.value) == expected
    with pytest.raises(ValueError):
        BrontalProvider(GenAIConfiguration(), "hap", "Hap", method)


def test_attributes_in_order_and_other_keywords_ignored():
    client = client_for(ON_PREM)
    provider = build("answer_relevance", "Answer relevance", api_client=client, other=1, more="x")
    assert list(vars(provider)) == [
        "vdl_client", "verify", "base_url", "configuration", "configuration_", "metric_name", "metric_display_name",
        "metric_method", "metric_group", "service_instance_id", "thresholds", "detector_params",
    ]  # fmt: skip
    assert provider.vdl_client is client.vdl_client
    assert provider.service_instance_id == client.vdl_client.service_instance_id
    assert provider.configuration_ == {} and provider.detector_params is None
    params = {"threshold": 0.3}
    assert build("hap", "Hap", detector_params=params).detector_params is params


def test_the_default_thresholds_list_is_one_shared_list():
    first, second = build("hap", "Hap"), build("faithfulness", "Faithfulness")
    assert first.thresholds == [] and first.thresholds is second.thresholds
    assert first.thresholds is BrontalProvider.__init__.__defaults__[-1]


ENDPOINTS = [
    ("answer_relevance", "/ml/v1/text/detection/generated"),
    ("context_relevance", "/ml/v1/text/detection/context"),
    ("faithfulness", "/ml/v1/text/detection/context"),
    ("tool_call_accuracy", "/ml/v1/text/detection/chat"),
    ("topic_relevance", "/ml/v1/text/detection"),
    ("social_bias", "/ml/v1/text/detection"),
    ("prompt_safety_risk", "/ml/v1/text/detection"),
    ("anything_else", "/ml/v1/text/detection"),
]


@pytest.mark.parametrize("metric, path", ENDPOINTS)
def test_endpoint_per_metric(metric, path):
    assert build(metric, "M").base_url == f"{ON_PREM}{path}?version=2023-10-25"
    template = BrontalProvider._BrontalProvider__get_base_url(None, metric_name=metric)
    assert template == "{}" + path + "?version=2023-10-25"


def test_an_on_premises_url_is_used_unchanged_even_with_a_trailing_slash():
    provider = build("hap", "Hap", api_client=client_for(ON_PREM + "/"))
    assert provider.base_url == ON_PREM + "//ml/v1/text/detection?version=2023-10-25"


@pytest.fixture
def cloud_table(monkeypatch):
    """A cloud table that maps to 127.0.0.1; replaced on the table's own module."""
    mapping = {"http://127.0.0.1:1": VdlUrlEntry(jorvel_url="http://127.0.0.1:2")}
    monkeypatch.setattr(url_mapping, "VDL_URL_MAPPING", mapping)
    return mapping


def test_cloud_url_is_translated_through_the_table_read_at_each_construction(cloud_table):
    client = client_for("http://127.0.0.1:1", version=None)
    expected = "http://127.0.0.1:2/ml/v1/text/detection?version=2023-10-25"
    assert build("hap", "Hap", api_client=client).base_url == expected
    cloud_table["http://127.0.0.1:1"] = VdlUrlEntry(jorvel_url="http://127.0.0.1:3")
    assert build("hap", "Hap", api_client=client).base_url.startswith("http://127.0.0.1:3/")


def test_a_cloud_url_missing_from_the_table_fails_with_attribute_error(cloud_table):
    with pytest.raises(AttributeError, match="jorvel_url"):
        build("hap", "Hap", api_client=client_for("http://127.0.0.1:7", version=None))


def test_the_table_is_imported_only_for_cloud(monkeypatch):
    monkeypatch.setitem(sys.modules, "fexlo_quilbo_tessk.utils.url_mapping", None)
    assert build("hap", "Hap").base_url.startswith(ON_PREM)
    with pytest.raises(ImportError):
        build("hap", "Hap", api_client=client_for("http://127.0.0.1:1", version=None))


@pytest.mark.parametrize("disable_ssl, verify", [(None, True), (False, True), (0, True), ("", True),
                                                 (True, False), (1, False), ("yes", False)])
def test_verify_is_the_negation_of_disable_ssl(disable_ssl, verify):
    credentials = SimpleNamespace(url=ON_PREM, version="5.0", disable_ssl=disable_ssl)
    client = SimpleNamespace(credentials=credentials, vdl_client=client_for(ON_PREM).vdl_client)
    assert build("hap", "Hap", api_client=client).verify is verify


def test_a_client_without_what_is_read_fails_with_that_error():
    with pytest.raises(AttributeError, match="vdl_client"):
        build("hap", "Hap", api_client=SimpleNamespace(credentials=client_for(ON_PREM).credentials))


def test_lookups_set_the_client_on_the_provider():
    provider = make_provider()
    other = client_for("http://127.0.0.1:5", disable_ssl=True)
    assert provider.get_detector_url(api_client=other) == "http://127.0.0.1:5"
    assert (provider.vdl_client, provider.verify) == (other.vdl_client, False)
    third = client_for(ON_PREM)
    assert provider.get_service_instance_id(third) == third.vdl_client.service_instance_id
    assert provider.vdl_client is third.vdl_client
