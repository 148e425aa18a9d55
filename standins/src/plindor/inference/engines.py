"""The provider-specific engines that the metrics library provider chooses by model kind."""

from plindor.inference.base import InferenceEngine


class JorvelInferenceEngineGeneration(InferenceEngine):
    pass


class OpenAiInferenceEngine(InferenceEngine):
    pass


class AzureOpenAIInferenceEngine(InferenceEngine):
    pass


class LiteLLMInferenceEngine(InferenceEngine):
    pass
