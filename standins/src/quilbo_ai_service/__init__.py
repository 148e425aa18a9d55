"""A local stand-in for the AI service's foundation-model listing, over real HTTP."""

from .service import API_VERSION, DEFAULT_API_KEY, SPECS_PATH, AIService, model_spec
from .threaded import ThreadedAIService

__all__ = ["API_VERSION", "DEFAULT_API_KEY", "SPECS_PATH", "AIService", "ThreadedAIService", "model_spec"]
