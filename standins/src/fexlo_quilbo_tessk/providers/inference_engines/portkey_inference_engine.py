"""The package's engine for models behind the PortKey gateway."""

from plindor.inference.base import InferenceEngine


class PortKeyInferenceEngine(InferenceEngine):
    pass
