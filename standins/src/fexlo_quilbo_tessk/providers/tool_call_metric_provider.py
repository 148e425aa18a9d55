"""Tool-call extraction and tool schema generation."""

import inspect
import types
import typing
from collections.abc import Callable
from typing import Any

from pydantic import BaseModel

_JSON_TYPES: dict[Any, str] = {
    str: "string",
    int: "integer",
    float: "number",
    bool: "boolean",
    list: "array",
    dict: "object",
}


class ToolSchema(BaseModel):
    type: str = "function"
    function: dict


def _json_type(annotation: Any) -> str:
    origin = typing.get_origin(annotation)
    if origin in (typing.Union, types.UnionType):
        # Optional[X] describes X; other unions have no single JSON type.
        args = [a for a in typing.get_args(annotation) if a is not type(None)]
        return _json_type(args[0]) if len(args) == 1 else "string"
    if origin is not None:
        annotation = origin
    return _JSON_TYPES.get(annotation, "string")


def _type_hints(func: Callable) -> dict[str, Any]:
    # Resolves string annotations; falls back to the raw ones if they cannot be resolved.
    try:
        return typing.get_type_hints(func)
    except Exception:
        return dict(getattr(func, "__annotations__", {}) or {})


class ToolCallMetricProvider:
    @staticmethod
    def extract_tool_calls_from_response(response: Any) -> list:
        """Return the tool-call list held by ``response`` (the same object, not a copy)."""
        if response is None:
            return []
        if isinstance(response, list):
            return response
        if isinstance(response, dict):
            if "tool_calls" in response:
                return _as_tool_call_list(response["tool_calls"])
            if "choices" in response:
                choices = response["choices"]
                if not isinstance(choices, list):
                    raise ValueError("'choices' must be a list")
                if not choices:
                    return []
                first = choices[0]
                message = first.get("message") if isinstance(first, dict) else None
                if not isinstance(message, dict):
                    raise ValueError("choices[0] has no 'message' dict")
                return _as_tool_call_list(message.get("tool_calls"))
        raise ValueError(f"cannot extract tool calls from {type(response).__name__}")

    @staticmethod
    def get_tools_list_schema(tools: list[Callable]) -> list[ToolSchema]:
        schemas = []
        for func in tools:
            if not callable(func):
                raise TypeError(f"tool {func!r} is not callable")
            hints = _type_hints(func)
            properties: dict[str, dict[str, str]] = {}
            required: list[str] = []
            for param in inspect.signature(func).parameters.values():
                if param.kind in (param.VAR_POSITIONAL, param.VAR_KEYWORD):
                    continue
                properties[param.name] = {"type": _json_type(hints.get(param.name, param.annotation))}
                if param.default is param.empty:
                    required.append(param.name)
            doc = inspect.getdoc(func) or ""
            schemas.append(
                ToolSchema(
                    function={
                        "name": getattr(func, "__name__", type(func).__name__),
                        "description": doc.strip().splitlines()[0] if doc.strip() else "",
                        "parameters": {"type": "object", "properties": properties, "required": required},
                    }
                )
            )
        return schemas


def _as_tool_call_list(value: Any) -> list:
    if value is None:
        return []
    if not isinstance(value, list):
        raise ValueError("'tool_calls' must be a list")
    return value
