"""Fixtures of the model-risk tests: the local AI service, package credentials and models.

The AI service runs on 127.0.0.1 on a thread of its own (the module is synchronous); each test
gets it with an empty catalog and no recorded requests.
"""

from __future__ import annotations

import pytest

import fexlo_quilbo_tessk.evaluators.impl.raskol_impl as raskol_module
from fexlo_quilbo_tessk.clients.api_client import APIClient, Credentials
from fexlo_quilbo_tessk.config.lumo_configuration import QbLumoConfiguration, QbLumoCredentials
from fexlo_quilbo_tessk.config.model_risk_configuration import ModelRiskConfiguration
from fexlo_quilbo_tessk.entities.credentials import QbAICredentials
from fexlo_quilbo_tessk.entities.foundation_model import ModelProvider, QbAIFoundationModel
from fexlo_quilbo_tessk.entities.enums import ModelProviderType
from fexlo_quilbo_tessk.utils.url_mapping import VdlUrlEntry
from quilbo_ai_service import DEFAULT_API_KEY, ThreadedAIService

CLOUD_URL = "https://cloud.quilbo.test"
MODEL_ID = "acme/lumen-chat"


@pytest.fixture
def raskol():
    return raskol_module


@pytest.fixture(scope="session")
def _running_service():
    with ThreadedAIService() as service:
        yield service


@pytest.fixture
def ai_service(_running_service):
    """The local AI service, offering MODEL_ID and one more model."""
    _running_service.set_catalog([MODEL_ID, "acme/mixtral-instruct"])
    _running_service.clear_requests()
    yield _running_service
    _running_service.set_catalog([])


@pytest.fixture
def on_prem(ai_service):
    """Package credentials of an on-premises deployment served by the local AI service."""
    return Credentials(url=ai_service.base_url, version="5.0", username="admin", api_key=DEFAULT_API_KEY,
                       instance_id="from-package", password="secret")


@pytest.fixture
def cloud(ai_service, monkeypatch):
    """Package credentials of a cloud deployment whose URL table leads to the local AI service."""
    monkeypatch.setattr(raskol_module, "VDL_URL_MAPPING", {CLOUD_URL: VdlUrlEntry(jorvel_url=ai_service.base_url)})
    return Credentials(url=CLOUD_URL, version=None, username="cloud-user", api_key=DEFAULT_API_KEY)


def qbai_model(own_credentials=None, model_id=MODEL_ID):
    return QbAIFoundationModel(
        model_name="Lumen chat",
        model_id=model_id,
        project_id="project-1",
        provider=ModelProvider(type=ModelProviderType.QB_AI, credentials=own_credentials),
    )


def own_credentials(version=None):
    return QbAICredentials(url="https://own.serving.test", api_key="own-key", version=version, username="own-user")


def lumo(url="https://lumo.example.test:8443/api"):
    return QbLumoConfiguration(
        credentials=QbLumoCredentials(url=url, username="lumo-user", password="lumo-pass", api_key="lumo-key"),
        model_id="lumo-model",
    )


def configuration(model, **settings):
    return ModelRiskConfiguration(model_details=model, **settings)


def client_with(credentials):
    return APIClient(credentials=credentials)
