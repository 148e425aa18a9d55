"""Evaluation configuration models."""

from typing import Any

from pydantic import BaseModel, ConfigDict


class GenAIConfiguration(BaseModel):
    # Fields are Any so callers' objects (tuples, list subclasses, functions)
    # are stored as given rather than coerced or copied.
    model_config = ConfigDict(arbitrary_types_allowed=True)

    record_id_field: str = "record_id"
    input_fields: Any = ["input_text"]
    output_fields: Any = ["generated_text"]
    context_fields: Any = ["context"]
    reference_fields: Any = ["ground_truth"]
    tool_calls_field: Any = None
    tools: Any = None
    llm_judge: Any = None


class AgenticAIConfiguration(GenAIConfiguration):
    pass
