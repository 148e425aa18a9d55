"""The library's input table: presence rules, positions not labels, the caller's table untouched."""

import pandas as pd
import pytest

import fexlo_quilbo_tessk.providers.plindor_provider as plindor_provider
from fexlo_quilbo_tessk.utils.python_utils import transform_str_to_list

from .conftest import configuration, make_provider, table


def input_table(data, **config):
    return make_provider(config=configuration(**config))._PlindorProvider__pre_process_data(data=data)


def as_lists(frame):
    return {name: frame[name].tolist() for name in frame.columns}


@pytest.mark.parametrize("config, expected_columns", [
    ({}, ["question", "answer", "contexts", "ground_truths", "record_id"]),
    ({"context_fields": [], "reference_fields": []}, ["question", "answer", "record_id"]),
    ({"input_fields": ["missing", "question_text"]}, ["answer", "contexts", "ground_truths", "record_id"]),
    ({"output_fields": ["answer_text", "missing"]}, ["question", "contexts", "ground_truths", "record_id"]),
    ({"context_fields": ["context_text", "missing"]}, ["question", "answer", "ground_truths", "record_id"]),
    ({"reference_fields": ["missing"]}, ["question", "answer", "contexts", "record_id"]),
    ({"input_fields": ["x"], "output_fields": ["y"], "context_fields": ["z"], "reference_fields": ["w"]},
     ["record_id"]),
])  # fmt: skip
def test_each_role_column_is_present_only_when_its_names_are(config, expected_columns):
    assert list(input_table(table(), **config).columns) == expected_columns


def test_cells_by_role_one_context_column_converted_several_kept_raw():
    data = table(rows=2, second_context=["s0", "s1"], number=[7, 8])
    one = input_table(data, output_fields=["answer_text", "question_text"], input_fields=["question_text", "x"])
    assert as_lists(one) == {
        "question": ["question 0?", "question 1?"],
        "answer": ["answer 0.", "answer 1."],  # the first output name; the second only had to be present
        "contexts": [["context 0a", "context 0b"], ["context 1a", "context 1b"]],
        "ground_truths": [["reference 0"], ["reference 1"]],
        "record_id": ["r0", "r1"],
    }
    several = input_table(data, context_fields=["second_context", "context_text", "second_context"],
                          reference_fields=["number", "reference_text"])
    assert several["contexts"].tolist() == [
        ["s0", '["context 0a", "context 0b"]', "s0"], ["s1", '["context 1a", "context 1b"]', "s1"]]
    assert several["ground_truths"].tolist() == [[7, "reference 0"], [8, "reference 1"]]
    assert [type(cell) for cell in several["ground_truths"][0]] == [int, str]


def test_rows_follow_the_callers_order_whatever_their_labels():
    data = table(rows=4)
    filtered = data[data["record_id"] != "r1"].iloc[::-1]  # labels 3, 2, 0
    relabelled = filtered.set_axis(["b", "b", "a"])
    expected = as_lists(input_table(filtered.reset_index(drop=True)))
    assert expected["record_id"] == ["r3", "r2", "r0"]
    assert as_lists(input_table(filtered)) == expected == as_lists(input_table(relabelled))


def test_the_callers_table_and_cells_are_left_as_they_were():
    data = table(rows=3, number=[1, None, 3])
    data["context_text"] = [None, '["a"]', float("nan")]
    before = data.copy(deep=True)
    frame = input_table(data, reference_fields=["number", "record_id"])
    pd.testing.assert_frame_equal(data, before)
    assert frame["contexts"].tolist() == [transform_str_to_list(c) for c in data["context_text"].tolist()]
    assert list(data.columns) == list(before.columns)


def test_a_table_without_rows_gives_the_columns_and_no_rows():
    frame = input_table(table(rows=0))
    assert frame.shape == (0, 5) and list(frame.columns)[-1] == "record_id"


def test_roles_sharing_a_name_keep_the_first_place_and_the_later_content():
    mapping = plindor_provider.PlindorColumnMapping(answer="question", ground_truths="record_id")
    provider = make_provider(column_mapping=mapping)
    frame = provider._PlindorProvider__pre_process_data(table(rows=1))
    assert list(frame.columns) == ["question", "contexts", "record_id"]
    assert as_lists(frame) == {"question": ["answer 0."], "contexts": [["context 0a", "context 0b"]],
                               "record_id": ["r0"]}


@pytest.mark.parametrize("config, error, message", [
    ({"input_fields": []}, IndexError, "list index out of range"),
    ({"output_fields": []}, IndexError, "list index out of range"),
    ({"record_id_field": "id"}, KeyError, "'id'"),
])  # fmt: skip
def test_failures_propagate_unwrapped_from_the_step(config, error, message):
    with pytest.raises(error, match=message):
        input_table(table(), **config)


def test_a_conversion_failure_propagates_from_its_cell(monkeypatch):
    seen = []

    def transform(cell):
        seen.append(cell)
        if len(seen) == 2:
            raise ValueError("bad cell")
        return [cell]

    monkeypatch.setattr(plindor_provider, "transform_str_to_list", transform)
    with pytest.raises(ValueError, match="bad cell"):
        input_table(table())
    assert seen == ['["context 0a", "context 0b"]', '["context 1a", "context 1b"]']
