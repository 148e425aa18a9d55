"""Dataset validation, record identifiers and the metric queue."""

from __future__ import annotations

import re
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def named(name, deps=()):
    return SimpleNamespace(name=name, metric_dependencies=list(deps))


def names(queue):
    return [m.name for m in queue]


def resolve(velkor, *args, **kwargs):
    return getattr(velkor, "_resolve_metric_dependencies")(*args, **kwargs)


# ---- queue ----------------------------------------------------------------------------------


def build_cases():
    x, y, z = named("X"), named("Y"), named("Z")
    b_dep_e = named("B", [named("E")])
    q, p, r = named("Q"), named("P"), named("R")
    return [
        ("deps go to the very front, later first", [named("A", [x, y]), named("B", [z])], [], "Z Y X A B"),
        ("queued dependency is not moved", [named("A", [named("B")]), named("B")], [], "A B"),
        ("shared dependency inserted once", [named("A", [x]), named("B", [x])], [], "X A B"),
        ("dependencies of dependencies are not followed", [named("A", [b_dep_e])], [], "B A"),
        ("same-named duplicates are both queued", [named("A"), named("A")], [], "A A"),
        ("self dependency needs no cycle test", [named("A", [named("A")])], [], "A"),
        ("dependencies given as a tuple", [SimpleNamespace(name="A", metric_dependencies=(x, y))], [], "Y X A"),
        (
            "group metrics appended once per name",
            [named("Q")],
            [SimpleNamespace(get_metrics=lambda: [p, q]), SimpleNamespace(get_metrics=lambda: [q, r])],
            "Q P R",
        ),
        ("nothing", [], [], ""),
    ]


@pytest.mark.parametrize("label, metrics, groups, expected", build_cases(), ids=lambda v: v if isinstance(v, str) else "")
def test_queue(velkor, label, metrics, groups, expected):
    before = list(metrics)
    queue = resolve(velkor, metrics, groups)
    assert " ".join(names(queue)) == expected
    assert metrics == before  # the caller's list is copied, not changed
    assert queue is not metrics


def test_dependency_with_a_queued_name_is_not_inserted(velkor):
    queued = named("X")
    other_x = named("X")
    queue = resolve(velkor, [queued, named("A", [other_x])], [])
    assert queue[0] is queued and all(m is not other_x for m in queue)


def test_defaults_are_shared_and_never_changed(velkor):
    fn = velkor._resolve_metric_dependencies
    default_metrics, default_groups = fn.__defaults__
    assert default_metrics == [] and default_groups == [] and default_metrics is not default_groups
    assert fn() == [] and fn() is not default_metrics
    assert fn.__defaults__[0] is default_metrics and default_metrics == []


class ListSub(list):
    pass


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"metrics": ()}, "Argument 'metrics' has incorrect type (expected list, got tuple)"),
        ({"metrics": None}, "Argument 'metrics' has incorrect type (expected list, got NoneType)"),
        ({"metrics": ListSub()}, "Argument 'metrics' has incorrect type (expected list, got ListSub)"),
        ({"metric_groups": ()}, "Argument 'metric_groups' has incorrect type (expected list, got tuple)"),
    ],
)
def test_queue_argument_types(velkor, kwargs, message):
    with pytest.raises(TypeError) as info:
        resolve(velkor, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda f: f([], [], []), "_resolve_metric_dependencies() takes from 0 to 2 positional arguments but 3 were given"),
        (lambda f: f([], metrics=[]), "_resolve_metric_dependencies() got multiple values for argument 'metrics'"),
        (lambda f: f(other=[]), "_resolve_metric_dependencies() got an unexpected keyword argument 'other'"),
    ],
)
def test_queue_wrong_calls(velkor, call, message):
    with pytest.raises(TypeError) as info:
        call(velkor._resolve_metric_dependencies)
    assert str(info.value) == message


def test_metric_without_dependencies_attribute_fails(velkor):
    with pytest.raises(AttributeError):
        resolve(velkor, [SimpleNamespace(name="A")], [])
    with pytest.raises(TypeError):
        resolve(velkor, [SimpleNamespace(name="A", metric_dependencies=None)], [])


# ---- validation and record identifiers --------------------------------------------------------


def populate(velkor, config, data):
    return getattr(velkor, "__populate_record_id_timestamp")(configuration=config, data=data)


def validate(velkor, config, data):
    return getattr(velkor, "__validate_data")(configuration=config, data=data)


@pytest.mark.parametrize("data", [pd.DataFrame(), pd.DataFrame(index=[0, 1]), pd.DataFrame({"a": []})])
def test_empty_table_is_rejected(velkor, config, data):
    with pytest.raises(ValueError) as info:
        validate(velkor, config, data)
    assert str(info.value) == "The provided data is empty for metrics computation."


def test_validation_looks_at_nothing_but_emptiness(velkor, table):
    assert validate(velkor, None, table) is None
    with pytest.raises(AttributeError):
        validate(velkor, None, {"a": 1})


def test_missing_column_gets_distinct_uuid4_texts(velkor, config, table):
    assert populate(velkor, config, table) is None
    ids = table["record_id"].to_list()
    assert list(table.columns) == ["input_text", "record_id"]
    assert len(set(ids)) == 3 and all(UUID4.match(i) for i in ids)
    populate(velkor, config, table)
    assert table["record_id"].to_list() == ids  # kept on a second call


@pytest.mark.parametrize("nulls", [[None, None, None], [np.nan, np.nan, np.nan]])
def test_all_null_column_is_overwritten(velkor, config, table, nulls):
    table["record_id"] = nulls
    populate(velkor, config, table)
    assert all(UUID4.match(i) for i in table["record_id"])


def test_partly_set_column_stays_whole(velkor, config, table):
    table["record_id"] = ["r1", None, np.nan]
    before = table["record_id"].copy()
    populate(velkor, config, table)
    pd.testing.assert_series_equal(table["record_id"], before)


def test_uuid_module_is_looked_up_at_use(velkor, config, table, monkeypatch):
    made = iter(["fixed-1", "fixed-2", "fixed-3"])
    monkeypatch.setattr(velkor, "uuid", SimpleNamespace(uuid4=lambda: next(made)))
    populate(velkor, config, table)
    assert table["record_id"].to_list() == ["fixed-1", "fixed-2", "fixed-3"]


def test_failing_uuid_leaves_the_table_unchanged(velkor, config, table, monkeypatch):
    def broken():
        raise OSError("no entropy")

    monkeypatch.setattr(velkor, "uuid", SimpleNamespace(uuid4=broken))
    with pytest.raises(OSError):
        populate(velkor, config, table)
    assert list(table.columns) == ["input_text"]


def test_configuration_without_record_id_field(velkor, table):
    with pytest.raises(AttributeError):
        populate(velkor, SimpleNamespace(), table)
