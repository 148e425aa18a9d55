"""Foundation-model entities, told apart by class."""

from typing import Any

from pydantic import BaseModel, ConfigDict, Field

from .credentials import (
    AWSBedrockCredentials,
    AzureOpenAICredentials,
    GoogleAIStudioCredentials,
    OpenAICredentials,
    PortKeyCredentials,
    QbAICredentials,
    VertexAICredentials,
)
from .enums import ModelProviderType


class ModelProvider(BaseModel):
    model_config = ConfigDict(arbitrary_types_allowed=True)

    type: Any = None
    # None is allowed: a model may rely on the package client's credentials.
    credentials: Any = None


def _provider(kind: ModelProviderType, credentials_type: type) -> Any:
    return Field(default_factory=lambda: ModelProvider(type=kind, credentials=credentials_type()))


class FoundationModel(BaseModel):
    model_config = ConfigDict(arbitrary_types_allowed=True, protected_namespaces=())

    model_name: str | None = None
    model_id: str | None = None
    provider: Any = None


class QbAIFoundationModel(FoundationModel):
    provider: Any = _provider(ModelProviderType.QB_AI, QbAICredentials)
    project_id: str | None = None
    space_id: str | None = None


class OpenAIFoundationModel(FoundationModel):
    provider: Any = _provider(ModelProviderType.OPENAI, OpenAICredentials)


class AzureOpenAIFoundationModel(FoundationModel):
    provider: Any = _provider(ModelProviderType.AZURE_OPENAI, AzureOpenAICredentials)


class VertexAIFoundationModel(FoundationModel):
    provider: Any = _provider(ModelProviderType.VERTEX_AI, VertexAICredentials)


class GoogleAIStudioFoundationModel(FoundationModel):
    provider: Any = _provider(ModelProviderType.GOOGLE_AI_STUDIO, GoogleAIStudioCredentials)


class AWSBedrockFoundationModel(FoundationModel):
    provider: Any = _provider(ModelProviderType.AWS_BEDROCK, AWSBedrockCredentials)
    parameters: Any = None


class PortKeyGateway(FoundationModel):
    provider: Any = _provider(ModelProviderType.PORTKEY, PortKeyCredentials)


class CustomFoundationModel:
    """A model the user supplies as a scoring function.

    `model_id`, `context` and `num_parallel_requests` exist only when given, so callers can
    tell a missing attribute from one that holds None.
    """

    _OPTIONAL = ("model_id", "context", "num_parallel_requests")

    def __init__(self, scoring_fn: Any, *, model_name: str | None = "custom_model",
                 provider: Any = None, **optional: Any) -> None:
        unknown = set(optional) - set(self._OPTIONAL)
        if unknown:
            raise TypeError(f"unexpected attributes: {sorted(unknown)}")
        self._scoring_fn = scoring_fn
        self.model_name = model_name
        self.provider = provider if provider is not None else ModelProvider(type=ModelProviderType.CUSTOM)
        for name, value in optional.items():
            setattr(self, name, value)

    def __repr__(self) -> str:
        return f"CustomFoundationModel(model_name={self.model_name!r})"
