"""The SDK client made from package credentials, and the risk plugin's credentials dictionary.

The model check in these tests goes to the local AI service over HTTP.
"""

from __future__ import annotations

import inspect
import types

import pytest

from fexlo_quilbo_ai.credentials import Credentials as SdkCredentials
from fexlo_quilbo_ai.errors import ApiRequestFailure
from fexlo_quilbo_tessk.clients.api_client import Credentials
from fexlo_quilbo_tessk.entities.foundation_model import CustomFoundationModel, OpenAIFoundationModel
from quilbo_ai_service import DEFAULT_API_KEY

from .conftest import CLOUD_URL, MODEL_ID, configuration, lumo, own_credentials, qbai_model

AI_KEYS = "quilbo_ai_"
VESK_KEYS = ["vesk_url", "vesk_username", "vesk_password", "vesk_model_id", "vesk_kpx_apikey", "vesk_kpx_host"]


class RecordingSdkCredentials:
    """An SDK credentials class that keeps the keywords it was made with."""

    made = []

    def __init__(self, url=None, api_key=None, username=None, password=None, instance_id=None, version=None,
                 token=None, verify=True):
        self.kwargs = {k: v for k, v in locals().items() if k != "self"}
        RecordingSdkCredentials.made.append(self)


@pytest.fixture
def recorded(raskol, monkeypatch):
    RecordingSdkCredentials.made = []
    monkeypatch.setattr(raskol, "QuilboAICredentials", RecordingSdkCredentials)
    monkeypatch.setattr(raskol, "QuilboAIAPIClient", lambda credentials: ("client", credentials))
    return RecordingSdkCredentials.made


# -- get_ovai_credentials ----------------------------------------------------------------------


def test_on_premises_client_keeps_the_url_and_names_the_instance(raskol, on_prem, ai_service):
    client = raskol.get_ovai_credentials(on_prem)
    assert type(client) is raskol.QuilboAIAPIClient
    sdk = client.credentials
    assert type(sdk) is SdkCredentials
    assert (sdk.url, sdk.api_key, sdk.username, sdk.password, sdk.version) == (
        ai_service.base_url, DEFAULT_API_KEY, "admin", "secret", "5.0")
    assert sdk.instance_id == "zandrik"  # replaces the package's own
    assert (sdk.token, sdk.verify) == (None, True)  # no package attribute of these names: SDK defaults


def test_cloud_client_gets_the_serving_url_of_the_table(raskol, cloud, ai_service):
    sdk = raskol.get_ovai_credentials(cloud).credentials
    assert sdk.url == ai_service.base_url
    assert (sdk.instance_id, sdk.username, sdk.api_key) == (None, "cloud-user", DEFAULT_API_KEY)


@pytest.mark.parametrize(
    "version, expected",
    [("5.0", {"instance_id": "zandrik"}), (None, {"url": "https://serving.quilbo.test"})],
)  # fmt: skip
def test_instance_and_url_are_passed_even_when_the_sdk_does_not_declare_them(raskol, monkeypatch, version, expected):
    seen = []

    class NarrowCredentials:
        def __init__(self, api_key=None, **extra):
            seen.append({"api_key": api_key, **extra})

    monkeypatch.setattr(raskol, "QuilboAICredentials", NarrowCredentials)
    monkeypatch.setattr(raskol, "QuilboAIAPIClient", lambda credentials: credentials)
    url = "http://onprem.test" if version else CLOUD_URL
    raskol.get_ovai_credentials(types.SimpleNamespace(url=url, version=version, api_key="k", extra="no"))
    # Every listed name counts, the collector's too; an undeclared `url` is not copied.
    assert seen == [{"api_key": "k", "extra": "no", **expected}]


def test_presence_is_tested_like_hasattr_and_the_value_read_again(raskol, recorded):
    reads = []

    class PackageCredentials:
        version = "5.0"
        url = "http://onprem.test"

        @property
        def username(self):
            reads.append("username")
            return "u"

        @property
        def password(self):
            raise AttributeError("no password here")

    raskol.get_ovai_credentials(PackageCredentials())
    assert reads == ["username", "username"]
    kwargs = list(recorded[0].kwargs.items())
    assert ("username", "u") in kwargs and ("password", None) in kwargs  # absent: the SDK default


def test_a_lookup_error_other_than_attribute_error_propagates(raskol, recorded):
    class PackageCredentials:
        version = "5.0"

        @property
        def url(self):
            raise RuntimeError("vault locked")

    with pytest.raises(RuntimeError, match="vault locked"):
        raskol.get_ovai_credentials(PackageCredentials())
    assert recorded == []


def test_the_receivers_own_name_is_copied_like_any_other(raskol, recorded):
    # A package attribute named like the receiver goes in as a keyword, as the SDK lists it.
    with pytest.raises(TypeError, match="multiple values for argument 'self'"):
        raskol.get_ovai_credentials(types.SimpleNamespace(self="x", version="5.0"))


def test_the_inspection_function_is_read_before_the_initialiser(raskol, recorded, monkeypatch):
    # inspect.signature(QuilboAICredentials.__init__): the callee first, then its argument.
    reads = []

    class Inspection:
        def __getattr__(self, name):
            reads.append(f"inspect.{name}")
            return inspect.signature

    class Recording(type):
        def __getattribute__(cls, name):
            if name == "__init__":
                reads.append("__init__")
            return super().__getattribute__(name)

    class SdkCredentials(RecordingSdkCredentials, metaclass=Recording):
        pass

    monkeypatch.setattr(raskol, "inspect", Inspection())
    monkeypatch.setattr(raskol, "QuilboAICredentials", SdkCredentials)
    raskol.get_ovai_credentials(types.SimpleNamespace(version="5.0"))
    assert reads[:2] == ["inspect.signature", "__init__"]


def test_cloud_url_missing_from_the_table_fails_before_any_sdk_object(raskol, recorded):
    credentials = Credentials(url="https://elsewhere.test", version=None)
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'jorvel_url'"):
        raskol.get_ovai_credentials(credentials)
    assert recorded == []


# -- build_system_credentials ------------------------------------------------------------------


def _expected_ai_keys(kind, service_url):
    head = [("quilbo_ai_project_id", "project-1"), ("quilbo_ai_model_id", MODEL_ID)]
    return {
        "own cloud": head + [("quilbo_ai_endpoint_url", "https://own.serving.test"),
                             ("quilbo_ai_cloud_apikey", "own-key")],
        "own on-premises": head + [("quilbo_ai_endpoint_url", "https://own.serving.test"),
                                   ("quilbo_ai_kpx_username", "own-user"), ("quilbo_ai_kpx_apikey", "own-key")],
        "package on-premises": head + [("quilbo_ai_endpoint_url", service_url), ("quilbo_ai_kpx_username", "admin"),
                                       ("quilbo_ai_kpx_apikey", DEFAULT_API_KEY)],
        "package cloud": head + [("quilbo_ai_cloud_apikey", DEFAULT_API_KEY), ("quilbo_ai_endpoint_url", service_url)],
    }[kind]


@pytest.mark.parametrize("package", ["on_prem", "cloud"])
@pytest.mark.parametrize("own", [None, "cloud", "on-premises"])
@pytest.mark.parametrize("second_system", [False, True])
def test_keys_of_a_model_on_the_ai_service_in_order(raskol, request, ai_service, package, own, second_system):
    credentials = request.getfixturevalue(package)
    model = qbai_model(own_credentials("7.0" if own == "on-premises" else None) if own else None)
    config = configuration(model, qb_lumo_configuration=lumo() if second_system else None)

    system_credentials, scoring = raskol.build_system_credentials(config, credentials)

    kind = f"own {own}" if own else f"package {'on-premises' if package == 'on_prem' else 'cloud'}"
    expected = _expected_ai_keys(kind, ai_service.base_url)
    if second_system:
        expected += [("vesk_url", "https://lumo.example.test:8443/api"), ("vesk_username", "lumo-user"),
                     ("vesk_password", "lumo-pass"), ("vesk_model_id", "lumo-model"), ("vesk_kpx_apikey", "lumo-key"),
                     ("vesk_kpx_host", "lumo.example.test:8443")]
    assert list(system_credentials.items()) == expected
    assert scoring is None
    # One look-up, always with the package's credentials, whatever the model carries.
    (lookup,) = ai_service.requests
    assert lookup["query"]["model_id"] == MODEL_ID
    assert lookup["headers"]["Authorization"] == f"Bearer {DEFAULT_API_KEY}"
    assert lookup["headers"].get("X-Instance-Id") == ("zandrik" if package == "on_prem" else None)


@pytest.mark.parametrize("second_system", [False, True])
def test_a_custom_model_hands_over_its_scoring_function_without_asking_the_service(raskol, on_prem, ai_service,
                                                                                   second_system):
    def scoring_fn(prompt):
        return "reply"

    config = configuration(CustomFoundationModel(scoring_fn), qb_lumo_configuration=lumo() if second_system else None)
    system_credentials, scoring = raskol.build_system_credentials(config, on_prem)
    assert list(system_credentials) == (VESK_KEYS if second_system else [])
    assert scoring is scoring_fn
    assert ai_service.request_count == 0


@pytest.mark.parametrize("model", [OpenAIFoundationModel(model_id="gpt"), None], ids=["other kind", "none"])
def test_any_other_model_sets_nothing(raskol, on_prem, ai_service, model):
    assert raskol.build_system_credentials(configuration(model), on_prem) == ({}, None)
    assert ai_service.request_count == 0


@pytest.mark.parametrize(
    "url, host",
    [("https://lumo.example.test:8443/api", "lumo.example.test:8443"),
     ("https://lumo.example.test/api", "lumo.example.test"),
     ("https://user:pw@lumo.example.test:9/x", "user:pw@lumo.example.test:9")],
)  # fmt: skip
def test_second_system_host_is_the_network_location(raskol, on_prem, url, host):
    system_credentials, _ = raskol.build_system_credentials(configuration(None, qb_lumo_configuration=lumo(url)),
                                                            on_prem)
    assert system_credentials["vesk_kpx_host"] == host and system_credentials["vesk_url"] == url


def test_values_are_stored_as_given(raskol, ai_service):
    credentials = Credentials(url=ai_service.base_url, version="5.0", username=None, api_key=DEFAULT_API_KEY)
    system_credentials, _ = raskol.build_system_credentials(configuration(qbai_model()), credentials)
    assert system_credentials["quilbo_ai_kpx_username"] is None


def test_a_model_the_service_does_not_offer_ends_the_call(raskol, on_prem, ai_service):
    with pytest.raises(ValueError) as info:
        raskol.build_system_credentials(configuration(qbai_model(model_id="acme/unknown")), on_prem)
    assert str(info.value).endswith("['acme/lumen-chat', 'acme/mixtral-instruct']")
    assert ai_service.request_count == 2


def test_cloud_url_missing_from_the_table_fails_before_the_check_even_with_own_credentials(raskol, ai_service):
    credentials = Credentials(url="https://elsewhere.test", version=None)
    with pytest.raises(AttributeError, match="jorvel_url"):
        raskol.build_system_credentials(configuration(qbai_model(own_credentials())), credentials)
    assert ai_service.request_count == 0


def test_refused_credentials_reach_the_caller_unchanged(raskol, ai_service):
    credentials = Credentials(url=ai_service.base_url, version="5.0", username="admin", api_key="wrong")
    with pytest.raises(ApiRequestFailure, match="401"):
        raskol.build_system_credentials(configuration(qbai_model()), credentials)


def test_replaced_module_functions_are_the_ones_called(raskol, monkeypatch, on_prem):
    calls = []
    monkeypatch.setattr(raskol, "get_ovai_credentials", lambda c: calls.append(("client", c)) or "sdk-client")
    monkeypatch.setattr(raskol, "check_if_model_id_is_valid", lambda m, c: calls.append(("check", m, c)))
    system_credentials, _ = raskol.build_system_credentials(configuration(qbai_model()), on_prem)
    assert calls == [("client", on_prem), ("check", MODEL_ID, "sdk-client")]
    assert list(system_credentials)[:2] == ["quilbo_ai_project_id", "quilbo_ai_model_id"]
