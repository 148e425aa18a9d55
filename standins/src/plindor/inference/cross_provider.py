"""The cross-provider engine that the criteria judge provider hands to its judge."""

from plindor.inference.base import InferenceEngine


class CrossProviderInferenceEngine(InferenceEngine):
    pass
