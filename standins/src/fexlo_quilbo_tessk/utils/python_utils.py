"""Small helpers used by the native modules."""

import json
import math
from typing import Any


def get_authenticator_token(authenticator: Any) -> str:
    return authenticator.get_token()


def transform_str_to_list(value: Any) -> list[str]:
    """Turn one table cell into a list of texts."""
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return []
    if isinstance(value, (list, tuple)):
        return [str(x) for x in value]
    if isinstance(value, str):
        if value.strip().startswith("["):
            try:
                parsed = json.loads(value)
            except ValueError:
                parsed = None
            if isinstance(parsed, list):
                return [str(x) for x in parsed]
        return [value]
    return [str(value)]
