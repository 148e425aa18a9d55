"""Inference engines. Each module of this package is owned by the part of the library that needs it."""

from plindor.inference.base import InferenceEngine, deterministic_reply
from plindor.inference.cross_provider import CrossProviderInferenceEngine
from plindor.inference.engines import (
    AzureOpenAIInferenceEngine,
    JorvelInferenceEngineGeneration,
    LiteLLMInferenceEngine,
    OpenAiInferenceEngine,
)

__all__ = [
    "InferenceEngine",
    "deterministic_reply",
    "CrossProviderInferenceEngine",
    "AzureOpenAIInferenceEngine",
    "JorvelInferenceEngineGeneration",
    "LiteLLMInferenceEngine",
    "OpenAiInferenceEngine",
]
