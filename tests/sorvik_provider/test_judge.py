"""The judge of each evaluation and its inference-engine settings, by the kind of the judge model."""

from types import SimpleNamespace

import pytest

import fexlo_quilbo_tessk.providers.sorvik_provider as sorvik_module
from fexlo_quilbo_tessk.entities.credentials import OpenAICredentials, PortKeyCredentials, QbAICredentials
from fexlo_quilbo_tessk.entities.enums import ModelProviderType
from fexlo_quilbo_tessk.entities.foundation_model import (
    AWSBedrockFoundationModel,
    AzureOpenAIFoundationModel,
    CustomFoundationModel,
    ModelProvider,
    OpenAIFoundationModel,
    PortKeyGateway,
    QbAIFoundationModel,
    VertexAIFoundationModel,
)
from fexlo_quilbo_tessk.entities.llm_judge import LLMJudge
from fexlo_quilbo_tessk.providers.inference_engines.portkey_inference_engine import PortKeyInferenceEngine
from plindor.inference import CrossProviderInferenceEngine
from sorvik.judges import DirectJudge

from .conftest import make_provider, qb_model

URL = "https://serving.quilbo.test"


def settings_of(model):
    return make_provider(judge=LLMJudge(model=model))._SorvikProvider__get_inference_engine_params()


def base(**rest):
    return {"seed": 36, "data_classification_policy": ["public"], **rest}


def quilbo(credentials):
    return base(credentials=credentials, provider="quilbo", model="judge-model",
                provider_specific_args={"quilbo": {"max_requests_per_second": 1}})


QUILBO_CREDENTIALS = [
    ("cloud with key", dict(api_key="k"), {"api_base": URL, "api_key": "k", "project_id": "proj-1"}),
    ("empty key left out", dict(api_key=""), {"api_base": URL, "project_id": "proj-1"}),
    ("cloud ignores user fields", dict(api_key="k", username="u", instance_id="i", password="p"),
     {"api_base": URL, "api_key": "k", "project_id": "proj-1"}),
    ("on-premises keeps user fields even when none", dict(version="5.0"),
     {"api_base": URL, "username": None, "instance_id": None, "project_id": "proj-1"}),
    ("on-premises with password", dict(version="5.0", username="u", instance_id="i", password="p", api_key="k"),
     {"api_base": URL, "api_key": "k", "username": "u", "instance_id": "i", "password": "p", "project_id": "proj-1"}),
    ("on-premises empty password left out", dict(version="5.0", username="u", instance_id="i", password=""),
     {"api_base": URL, "username": "u", "instance_id": "i", "project_id": "proj-1"}),
    ("url none kept", dict(url=None), {"api_base": None, "project_id": "proj-1"}),
]  # fmt: skip


@pytest.mark.parametrize("credentials, expected", [c[1:] for c in QUILBO_CREDENTIALS],
                         ids=[c[0] for c in QUILBO_CREDENTIALS])
def test_quilbo_judge_credentials(credentials, expected):
    settings = settings_of(qb_model(**credentials))
    assert settings == quilbo(expected)
    assert list(settings) == ["seed", "data_classification_policy", "credentials", "provider", "model",
                              "provider_specific_args"]
    assert list(settings["credentials"]) == list(expected)
    assert type(settings["seed"]) is int and type(settings["provider_specific_args"]["quilbo"]
                                                  ["max_requests_per_second"]) is int


PROJECT_OR_SPACE = [
    ("project wins over space", "p", "s", {"project_id": "p"}),
    ("space when no project", None, "s", {"space_id": "s"}),
    ("space when project empty", "", "s", {"space_id": "s"}),
]


@pytest.mark.parametrize("project, space, expected", [c[1:] for c in PROJECT_OR_SPACE],
                         ids=[c[0] for c in PROJECT_OR_SPACE])
def test_project_or_else_space(project, space, expected):
    model = qb_model(api_key="k")
    model.project_id, model.space_id = project, space
    assert settings_of(model)["credentials"] == {"api_base": URL, "api_key": "k", **expected}


class CountingCredentials:
    """Counts the reads of its fields, to show the credentials are read before the project check."""

    def __init__(self):
        self.reads = []

    def __getattr__(self, name):
        self.reads.append(name)
        return None


def test_neither_project_nor_space_fails_after_the_credentials_are_read():
    credentials = CountingCredentials()
    model = QbAIFoundationModel(model_id="m", provider=ModelProvider(credentials=credentials))
    with pytest.raises(Exception, match="^Either project or space id is required$") as info:
        settings_of(model)
    assert type(info.value) is Exception
    assert credentials.reads == ["url", "api_key", "version"]


def test_openai_settings_keep_a_none_key():
    model = OpenAIFoundationModel(model_id="gpt", provider=ModelProvider(type=ModelProviderType.OPENAI,
                                                                         credentials=OpenAICredentials()))
    assert settings_of(model) == base(credentials={"api_key": None}, provider="open-ai", model="gpt",
                                      provider_specific_args={"temperature": 0})
    model.provider.credentials.api_key = "sk"
    assert settings_of(model)["credentials"] == {"api_key": "sk"}


def portkey_model():
    credentials = PortKeyCredentials(api_key="pk", url="https://gateway.test", provider_api_key="ppk")
    return PortKeyGateway(model_id="pk-model", provider=ModelProvider(type=ModelProviderType.PORTKEY,
                                                                      credentials=credentials))


def test_portkey_settings_dump_the_credentials():
    model = portkey_model()
    settings = settings_of(model)
    assert settings == base(credentials=model.provider.credentials.model_dump(), model="pk-model")
    assert list(settings) == ["seed", "data_classification_policy", "credentials", "model"]


REFUSED = [
    ("azure", AzureOpenAIFoundationModel(model_id="a"), "Azure OpenAI Model provider is not supported."),
    ("vertex", VertexAIFoundationModel(model_id="v"), "LLM Model provider is not supported."),
    ("bedrock", AWSBedrockFoundationModel(model_id="b"), "LLM Model provider is not supported."),
    ("custom", CustomFoundationModel(lambda s: 1), "LLM Model provider is not supported."),
    ("none", None, "LLM Model provider is not supported."),
]


@pytest.mark.parametrize("model, message", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_other_kinds_are_refused_before_any_engine_or_judge(monkeypatch, recording_judge, model, message):
    made = []
    monkeypatch.setattr(sorvik_module, "CrossProviderInferenceEngine", lambda **kw: made.append(kw))
    provider = make_provider(judge=LLMJudge(model=model))
    with pytest.raises(Exception) as info:
        provider._SorvikProvider__get_judge()
    assert type(info.value) is Exception and str(info.value) == message
    assert made == [] and recording_judge.made == []


def test_kind_tests_are_instance_tests_in_their_order():
    class Both(QbAIFoundationModel, OpenAIFoundationModel):
        pass

    class SpecialAzure(AzureOpenAIFoundationModel, PortKeyGateway):
        pass

    both = Both(model_id="judge-model", project_id="proj-1",
                provider=ModelProvider(credentials=QbAICredentials(api_key="k")))
    assert settings_of(both)["provider"] == "quilbo"
    assert "model" in settings_of(SpecialAzure(model_id="x", provider=ModelProvider(credentials=PortKeyCredentials())))


ENGINES = [
    ("quilbo", lambda: qb_model(api_key="k"), CrossProviderInferenceEngine),
    ("portkey", portkey_model, PortKeyInferenceEngine),
]


@pytest.mark.parametrize("model, engine_class", [c[1:] for c in ENGINES], ids=[c[0] for c in ENGINES])
def test_each_judge_is_new_with_a_new_engine_made_from_the_settings(model, engine_class):
    provider = make_provider(judge=LLMJudge(model=model()))
    first, second = provider._SorvikProvider__get_judge(), provider._SorvikProvider__get_judge()
    assert type(first) is DirectJudge and first is not second and first.generate_feedback is True
    engine = first.inference_engine
    assert type(engine) is engine_class and engine is not second.inference_engine
    settings = provider._SorvikProvider__get_inference_engine_params()
    assert engine.kwargs == settings and list(engine.kwargs) == list(settings)
    settings["data_classification_policy"].append("changed")
    assert provider._SorvikProvider__get_inference_engine_params()["data_classification_policy"] == ["public"]


def test_judge_is_made_with_its_two_keywords_in_order(recording_judge):
    provider = make_provider()
    provider._SorvikProvider__get_judge()
    ((settings),) = recording_judge.made
    assert list(settings) == ["inference_engine", "generate_feedback"] and settings["generate_feedback"] is True
    assert type(settings["inference_engine"]) is CrossProviderInferenceEngine


def test_a_false_judge_takes_the_cross_provider_branch_then_fails_reading_its_model(monkeypatch):
    chosen = []
    monkeypatch.setattr(sorvik_module, "CrossProviderInferenceEngine", lambda **kw: chosen.append("cross"))
    monkeypatch.setattr(sorvik_module, "PortKeyInferenceEngine", lambda **kw: chosen.append("portkey"))

    class FalseJudge:
        model = portkey_model()

        def __bool__(self):
            return False

    provider = make_provider(judge=FalseJudge())
    provider._SorvikProvider__get_judge()
    assert chosen == ["cross"]  # settings of a PortKey model, handed to the cross-provider engine
    provider.llm_judge = None
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'model'"):
        provider._SorvikProvider__get_judge()


def test_outside_errors_pass_through_unchanged():
    class Credentials:
        def model_dump(self):
            raise RuntimeError("dump failed")

    model = PortKeyGateway(model_id="m", provider=ModelProvider(credentials=Credentials()))
    with pytest.raises(RuntimeError, match="dump failed"):
        settings_of(model)
    no_project = SimpleNamespace(provider=SimpleNamespace(credentials=QbAICredentials()))
    with pytest.raises(Exception, match="LLM Model provider"):  # a look-alike is no QbAIFoundationModel
        settings_of(no_project)
