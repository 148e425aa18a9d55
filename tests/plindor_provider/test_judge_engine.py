"""The judge's inference engine by model kind, with each engine's keywords in order."""

import functools

import pytest

import fexlo_quilbo_tessk.providers.plindor_provider as plindor_provider

from fexlo_quilbo_tessk.entities.credentials import AzureOpenAICredentials, QbAICredentials
from fexlo_quilbo_tessk.entities.foundation_model import (
    AWSBedrockFoundationModel,
    AzureOpenAIFoundationModel,
    CustomFoundationModel,
    GoogleAIStudioFoundationModel,
    ModelProvider,
    OpenAIFoundationModel,
    PortKeyGateway,
    QbAIFoundationModel,
    VertexAIFoundationModel,
)
from fexlo_quilbo_tessk.entities.llm_judge import LLMJudge
from fexlo_quilbo_tessk.providers.inference_engines.custom_inference_engine import CustomFunctionInferenceEngine
from fexlo_quilbo_tessk.providers.inference_engines.portkey_inference_engine import PortKeyInferenceEngine
from plindor.inference import (
    AzureOpenAIInferenceEngine,
    JorvelInferenceEngineGeneration,
    LiteLLMInferenceEngine,
    OpenAiInferenceEngine,
)

from .conftest import make_provider


def engine_for(model):
    provider = make_provider("faithfulness", "llm_as_judge", llm_judge=LLMJudge(model=model))
    return provider._PlindorProvider__get_ai_evaluator_inference_engine()


def scoring(source):
    return 0.5


AZURE = AzureOpenAICredentials(api_key="k", url="https://azure", api_version="v1")
KINDS = [
    (OpenAIFoundationModel(model_id="gpt"), OpenAiInferenceEngine,
     {"model_name": "gpt", "credentials": {"api_key": None, "url": None}}),
    (AzureOpenAIFoundationModel(model_id="az", provider=ModelProvider(credentials=AZURE)), AzureOpenAIInferenceEngine,
     {"model_name": "az", "credentials": {"azure_openai_api_key": "k", "azure_openai_endpoint": "https://azure",
                                          "azure_api_version": "v1"}}),
    (VertexAIFoundationModel(model_id="gem"), LiteLLMInferenceEngine,
     {"model": "gem", "credentials": {"credentials_path": None, "project_id": None, "location": None}}),
    (GoogleAIStudioFoundationModel(model_id="g"), LiteLLMInferenceEngine, {"model": "g", "credentials": {"api_key": None}}),
    (AWSBedrockFoundationModel(model_id="b"), LiteLLMInferenceEngine,
     {"model": "b", "credentials": {"aws_access_key_id": None, "aws_secret_access_key": None, "aws_region_name": None}}),
    (AWSBedrockFoundationModel(model_id="b", parameters={}), LiteLLMInferenceEngine,
     {"model": "b", "credentials": {"aws_access_key_id": None, "aws_secret_access_key": None, "aws_region_name": None}}),
    (AWSBedrockFoundationModel(model_id="b", parameters={"temperature": 0, "max_tokens": 9}), LiteLLMInferenceEngine,
     {"model": "b", "credentials": {"aws_access_key_id": None, "aws_secret_access_key": None, "aws_region_name": None},
      "temperature": 0, "max_tokens": 9}),
    (CustomFoundationModel(scoring), CustomFunctionInferenceEngine,
     {"scoring_fn": scoring, "model_name": "custom_fn", "context": None, "num_parallel_requests": 20}),
    (CustomFoundationModel(scoring, model_id=None, context="ctx", num_parallel_requests=None),
     CustomFunctionInferenceEngine,
     {"scoring_fn": scoring, "model_name": None, "context": "ctx", "num_parallel_requests": None}),
    (PortKeyGateway(model_id="pk"), PortKeyInferenceEngine,
     {"credentials": {"api_key": None, "url": None, "provider_api_key": None}, "model": "pk"}),
    (QbAIFoundationModel(model_id="qb", space_id="s"), JorvelInferenceEngineGeneration,
     {"credentials": {"url": "https://serving.quilbo.test", "space_id": "s"}, "model_name": "qb"}),
]  # fmt: skip


@pytest.mark.parametrize("model, engine_type, kwargs", KINDS, ids=[f"{type(k[0]).__name__}-{i}" for i, k in enumerate(KINDS)])
def test_engine_and_keywords_by_model_kind(model, engine_type, kwargs):
    engine = engine_for(model)
    assert type(engine) is engine_type
    assert list(engine.kwargs.items()) == list(kwargs.items())


def test_a_subclass_matches_its_kind_in_the_fixed_order():
    class Hybrid(QbAIFoundationModel, OpenAIFoundationModel):
        pass

    assert type(engine_for(Hybrid(model_id="h", project_id="p"))) is JorvelInferenceEngineGeneration


@pytest.mark.parametrize("credentials, ids, expected", [
    ({"api_key": "key"}, {"project_id": "p", "space_id": "s"},
     {"url": "https://serving.quilbo.test", "api_key": "key", "project_id": "p"}),
    ({"url": "https://on.prem", "version": "5.0", "username": "u", "instance_id": "i", "password": "pw"},
     {"space_id": "s"},
     {"url": "https://on.prem", "username": "u", "instance_id": "i", "password": "pw", "space_id": "s"}),
    ({"version": "5.0", "api_key": "key"}, {"project_id": "p"},
     {"url": "https://serving.quilbo.test", "api_key": "key", "username": None, "instance_id": None,
      "project_id": "p"}),
])  # fmt: skip
def test_judge_credentials_of_a_model_on_the_ai_service(credentials, ids, expected):
    model = QbAIFoundationModel(model_id="qb", provider=ModelProvider(credentials=QbAICredentials(**credentials)), **ids)
    engine = engine_for(model)
    assert list(engine.credentials.items()) == list(expected.items())


def test_configuration_errors_of_the_judge_model():
    with pytest.raises(Exception, match=r"^Either project or space id is required$") as missing_ids:
        engine_for(QbAIFoundationModel(model_id="qb", project_id="", space_id=None))
    assert type(missing_ids.value) is Exception
    with pytest.raises(Exception, match=r"^LLM Model provider is not supported\.$") as unsupported:
        engine_for("a model name")
    assert type(unsupported.value) is Exception


def interpreters_error(engine, parameters):
    try:
        engine(model="b", credentials={}, **parameters)
    except TypeError as error:
        return str(error)
    raise AssertionError("the interpreter accepted the call")


@pytest.mark.parametrize("parameters", [{"model": "other"}, {"top_p": 1, "credentials": {}}, {1: "x"},
                                        [("temperature", 0)], {"model": 1, 2: 3}, {"credentials": 1, "model": 2}])
@pytest.mark.parametrize("engine", [LiteLLMInferenceEngine, functools.partial(LiteLLMInferenceEngine), dict],
                         ids=["class", "partial", "builtin"])
def test_bedrock_parameters_that_cannot_be_keywords_fail_as_the_interpreter_fails(monkeypatch, parameters, engine):
    monkeypatch.setattr(plindor_provider, "LiteLLMInferenceEngine", engine)
    with pytest.raises(TypeError) as caught:
        engine_for(AWSBedrockFoundationModel(model_id="b", parameters=parameters))
    assert str(caught.value) == interpreters_error(engine, parameters)


def test_bedrock_parameters_are_copied_before_the_call(monkeypatch):
    parameters = {"temperature": 0.2, "seed": 3}
    model = AWSBedrockFoundationModel(model_id="b", parameters=parameters)

    def engine(**kwargs):
        parameters.clear()  # the caller's mapping changing under the call loses nothing
        return kwargs

    monkeypatch.setattr(plindor_provider, "LiteLLMInferenceEngine", engine)
    made = engine_for(model)
    assert made["temperature"] == 0.2 and made["seed"] == 3


def test_only_a_missing_attribute_of_a_custom_model_takes_the_default():
    class Broken(CustomFoundationModel):
        @property
        def context(self):
            raise RuntimeError("context unavailable")

    with pytest.raises(RuntimeError, match="context unavailable"):
        engine_for(Broken(scoring))


def test_the_model_is_read_from_the_provider_at_every_use():
    reads = []

    class Judge:
        @property
        def model(self):
            reads.append(1)
            return PortKeyGateway(model_id="pk")

    provider = make_provider("faithfulness", "llm_as_judge", llm_judge=Judge())
    assert type(provider._PlindorProvider__get_ai_evaluator_inference_engine()) is PortKeyInferenceEngine
    assert len(reads) > 8  # six failed kind tests, the match, then each attribute read
