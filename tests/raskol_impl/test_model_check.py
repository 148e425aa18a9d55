"""The model check: at most two look-ups, and the refusal with the listed identifiers."""

from __future__ import annotations

import socket

import pytest

from fexlo_quilbo_ai.errors import ApiRequestFailure
from fexlo_quilbo_tessk.clients.api_client import Credentials

from .conftest import MODEL_ID

REFUSAL = "The Model ID provided is not supported for your environment. Here is a list of the available models: "


@pytest.fixture
def sdk_client(raskol, on_prem):
    return raskol.get_ovai_credentials(on_prem)


def test_a_known_model_is_looked_up_once(raskol, ai_service, sdk_client):
    assert raskol.check_if_model_id_is_valid(MODEL_ID, sdk_client) is None
    (lookup,) = ai_service.requests
    assert lookup["query"]["model_id"] == MODEL_ID


@pytest.mark.parametrize(
    "catalog, listed",
    [(["acme/lumen-chat", "acme/mixtral-instruct"], "['acme/lumen-chat', 'acme/mixtral-instruct']"),
     ([], "[]")],
)  # fmt: skip
def test_an_unknown_model_is_refused_with_the_full_listing(raskol, ai_service, sdk_client, catalog, listed):
    ai_service.set_catalog(catalog)
    with pytest.raises(ValueError) as info:
        raskol.check_if_model_id_is_valid("acme/unknown", sdk_client)
    assert str(info.value) == REFUSAL + listed
    lookup, listing = ai_service.requests
    assert lookup["query"]["model_id"] == "acme/unknown" and "model_id" not in listing["query"]


def _closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_an_unreachable_service_fails_with_the_sdks_error(raskol):
    credentials = Credentials(url=f"http://127.0.0.1:{_closed_port()}", version="5.0", api_key="k")
    with pytest.raises(ApiRequestFailure, match="could not be completed"):
        raskol.check_if_model_id_is_valid(MODEL_ID, raskol.get_ovai_credentials(credentials))


class Manager:
    """A foundation-models manager whose two answers a test sets."""

    def __init__(self, specs, listing):
        self.specs, self.listing, self.calls = specs, listing, []

    def __call__(self, client):
        self.calls.append(("made", client))
        return self

    def get_model_specs(self, **kwargs):
        self.calls.append(kwargs)
        answer = self.listing if kwargs.get("get_all") else self.specs
        if isinstance(answer, Exception):
            raise answer
        return answer


@pytest.mark.parametrize(
    "specs, listing, outcome",
    [({"model_id": "m"}, None, None),
     (["anything true"], None, None),
     ({}, {"resources": [{"model_id": 1}, {"model_id": ("t",)}]}, ValueError(REFUSAL + "[1, ('t',)]")),
     (None, {"resources": ({"model_id": "a"},)}, ValueError(REFUSAL + "['a']")),
     (None, {"total_count": 0}, KeyError("resources")),
     (None, {"resources": [{"label": "x"}]}, KeyError("model_id")),
     (None, RuntimeError("listing failed"), RuntimeError("listing failed")),
     (RuntimeError("look-up failed"), None, RuntimeError("look-up failed"))],
)  # fmt: skip
def test_only_the_truth_of_the_look_up_and_the_listing_shape_are_relied_on(raskol, monkeypatch, specs, listing,
                                                                          outcome):
    manager = Manager(specs, listing)
    monkeypatch.setattr(raskol, "FoundationModelsManager", manager)
    if outcome is None:
        assert raskol.check_if_model_id_is_valid("m", "client") is None
        assert manager.calls == [("made", "client"), {"model_id": "m"}]
        return
    with pytest.raises(type(outcome)) as info:
        raskol.check_if_model_id_is_valid("m", "client")
    assert str(info.value) == str(outcome)
    asked = [{"model_id": "m"}] + ([{"get_all": True}] if not isinstance(specs, Exception) else [])
    assert manager.calls == [("made", "client")] + asked
