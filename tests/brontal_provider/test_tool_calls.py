"""Tool-call content (parsed in place in the caller's table) and the tool catalog."""

import json

import pandas as pd
import pytest

import fexlo_quilbo_tessk.providers.brontal_provider as brontal
from fexlo_quilbo_tessk.config import GenAIConfiguration
from fexlo_quilbo_tessk.providers.tool_call_metric_provider import ToolCallMetricProvider

from .conftest import make_provider, table


def provider_with(**settings):
    return make_provider("tool_call_accuracy", configuration=GenAIConfiguration(**settings))


def call(name, arguments):
    return {"id": name, "type": "function", "function": {"name": name, "arguments": arguments}}


class Untouchable:
    def __getattr__(self, name):
        raise AssertionError(f"ToolCallMetricProvider.{name} used")


@pytest.mark.parametrize("field", [None, ""])
def test_no_tool_calls_column_gives_nothing_and_touches_nothing(monkeypatch, field):
    monkeypatch.setattr(brontal, "ToolCallMetricProvider", Untouchable())
    data = table(calls=['[{"not": "parsed"}]'])
    assert provider_with(tool_calls_field=field).get_tool_calls_content(data) == []
    assert data["calls"].tolist() == ['[{"not": "parsed"}]']


def test_text_cells_and_argument_texts_are_parsed_in_place():
    held = [call("b", {"already": "dict"})]
    data = table(calls=[json.dumps([call("a", '{"x": 1}')]), held, json.dumps({"tool_calls": [call("c", "[2]")]})])
    content = provider_with(tool_calls_field="calls").get_tool_calls_content(data=data)

    assert content == [[call("a", {"x": 1})], [call("b", {"already": "dict"})], [call("c", [2])]]
    # The table now holds the parsed values; a list cell is the very object handed back.
    assert data["calls"].tolist()[0] == [call("a", {"x": 1})]
    assert content[1] is held and data["calls"].tolist()[1] is held
    assert data["calls"].tolist()[2] == {"tool_calls": [call("c", [2])]}


def test_cells_reach_the_extraction_parsed_or_unchanged(monkeypatch):
    seen = []

    class Recorder:
        @staticmethod
        def extract_tool_calls_from_response(cell):
            seen.append(cell)
            return []

    monkeypatch.setattr(brontal, "ToolCallMetricProvider", Recorder)
    data = table(calls=["[]", [], None, 5])
    assert provider_with(tool_calls_field="calls").get_tool_calls_content(data) == [[], [], [], []]
    assert seen == [[], [], None, 5]


def test_a_second_run_finds_the_parsed_values():
    data = table(calls=[json.dumps([call("a", '{"x": 1}')])])
    provider = provider_with(tool_calls_field="calls")
    first = provider.get_tool_calls_content(data)
    assert provider.get_tool_calls_content(data) == first == [[call("a", {"x": 1})]]


def test_an_empty_table_gives_an_empty_list():
    data = pd.DataFrame({"calls": [], "record_id": []})
    assert provider_with(tool_calls_field="calls").get_tool_calls_content(data) == []


def test_a_bad_cell_leaves_the_column_as_it_was():
    data = table(calls=["[]", "{not json"])
    with pytest.raises(json.JSONDecodeError):
        provider_with(tool_calls_field="calls").get_tool_calls_content(data)
    assert data["calls"].tolist() == ["[]", "{not json"]


def test_a_call_without_function_fails_after_earlier_rows_were_parsed():
    first = [call("a", '{"x": 1}')]
    data = table(calls=[first, [{"id": "broken"}]])
    with pytest.raises(KeyError, match="function"):
        provider_with(tool_calls_field="calls").get_tool_calls_content(data)
    assert first[0]["function"]["arguments"] == {"x": 1}


def test_missing_record_ids_fail_after_the_column_was_replaced():
    data = pd.DataFrame({"input_text": ["q"], "calls": [json.dumps([call("a", "{}")])]})
    with pytest.raises(KeyError, match="record_id"):
        provider_with(tool_calls_field="calls")._BrontalProvider__pre_process_data(data=data)
    assert data["calls"].tolist() == [[call("a", {})]]


def weather(city: str, days: int = 1):
    """Forecast for a city."""


def clock(zone: str):
    """Local time."""


class Tools(list):
    pass


def dumps_of(tools):
    return [s.model_dump() for s in ToolCallMetricProvider.get_tools_list_schema(tools)]


READY = [{"type": "function", "function": {"name": "ready"}}]

CATALOGS = [
    ("functions become schemas in order", [weather, clock], dumps_of([weather, clock])),
    ("a list subclass counts", Tools([clock]), dumps_of([clock])),
    ("an empty list is converted", [], []),
]


@pytest.mark.parametrize("tools, catalog", [c[1:] for c in CATALOGS], ids=[c[0] for c in CATALOGS])
def test_callable_tools_become_their_schema_dumps(tools, catalog):
    result = provider_with(tools=tools).get_tools_catalog_content()
    assert result == catalog and result is not tools
    assert [t["function"]["name"] for t in result] == [t.__name__ for t in tools]


@pytest.mark.parametrize("tools", [None, READY, [weather, READY[0]], (weather,)],
                         ids=["none", "ready", "mixed", "tuple"])
def test_other_tools_are_passed_on_as_they_are(tools):
    assert provider_with(tools=tools).get_tools_catalog_content() is tools
