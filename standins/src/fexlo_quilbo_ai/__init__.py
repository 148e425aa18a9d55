"""Stand-in of the AI-service SDK: credentials, a client and the foundation-models manager."""

from .client import APIClient
from .credentials import Credentials
from .errors import ApiRequestFailure, ClientError
from .foundation_models_manager import FoundationModelsManager

__all__ = ["APIClient", "ApiRequestFailure", "ClientError", "Credentials", "FoundationModelsManager"]
