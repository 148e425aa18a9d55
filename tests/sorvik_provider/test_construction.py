"""Construction: entry checks in their order, the shared default lists, the stored attributes."""

import pytest

from fexlo_quilbo_tessk.entities.enums import MetricGroup
from fexlo_quilbo_tessk.entities.metric_threshold import MetricThreshold

from .conftest import SorvikProvider, make_provider, options

REQUIRED = ("politeness", "Politeness", "numeric", None, [])


class Text(str):
    pass


class Items(list):
    pass


def build(*args, **kwargs):
    return SorvikProvider(*(args or REQUIRED), **kwargs)


ENTRY_CHECKS = [
    ("name subclass", (Text("m"), "M", "t", None, []), {}, "metric_name", "str", "Text"),
    ("name none", (None, "M", "t", None, []), {}, "metric_name", "str", "NoneType"),
    ("display name int", ("m", 1, "t", None, []), {}, "display_name", "str", "int"),
    ("value type none", ("m", "M", None, None, []), {}, "value_type", "str", "NoneType"),
    ("options none", ("m", "M", "t", None, None), {}, "options", "list", "NoneType"),
    ("options tuple", ("m", "M", "t", None, ()), {}, "options", "list", "tuple"),
    ("options subclass", ("m", "M", "t", None, Items()), {}, "options", "list", "Items"),
    ("criteria int", (), {"criteria_description": 1}, "criteria_description", "str", "int"),
    ("template bytes", (), {"prompt_template": b"x"}, "prompt_template", "str", "bytes"),
    ("context fields none", (), {"context_fields": None}, "context_fields", "list", "NoneType"),
    ("context fields tuple", (), {"context_fields": ("a",)}, "context_fields", "list", "tuple"),
    ("prediction field list", (), {"prediction_field": ["a"]}, "prediction_field", "str", "list"),
    ("method int", (), {"metric_method": 0}, "metric_method", "str", "int"),
    ("thresholds none", (), {"thresholds": None}, "thresholds", "list", "NoneType"),
    ("thresholds tuple", (), {"thresholds": ()}, "thresholds", "list", "tuple"),
    # the first failing parameter in declaration order wins
    ("options before thresholds", ("m", "M", "t", None, None), {"thresholds": None}, "options", "list", "NoneType"),
    ("template before fields", (), {"context_fields": None, "prompt_template": 1}, "prompt_template", "str", "int"),
    ("field before method", (), {"metric_method": 1, "prediction_field": 1}, "prediction_field", "str", "int"),
]  # fmt: skip


@pytest.mark.parametrize("args, kwargs, param, expected, got", [c[1:] for c in ENTRY_CHECKS],
                         ids=[c[0] for c in ENTRY_CHECKS])
def test_entry_checks_refuse_anything_but_the_exact_type(args, kwargs, param, expected, got):
    with pytest.raises(TypeError) as info:
        build(*args, **kwargs)
    assert str(info.value) == f"Argument '{param}' has incorrect type (expected {expected}, got {got})"


def test_none_passes_where_optional_and_unchecked_parameters_take_anything():
    provider = build("m", "M", "t", None, [], None, None, [], None, "any group", None, [])
    assert (provider.llm_judge, provider.criteria_description, provider.prompt_template) == (None, None, None)
    assert (provider.prediction_field, provider.metric_method, provider.metric_group) == (None, None, "any group")
    assert build("", "", "", 0, []).metric_name == ""  # nothing else is checked at construction


WRONG_CALLS = [
    ((), {}, "SorvikProvider.__init__() missing 5 required positional arguments: 'metric_name', 'display_name', "
             "'value_type', 'llm_judge', and 'options'"),
    (("m", "M", None, []), {}, "SorvikProvider.__init__() missing 1 required positional argument: 'options'"),
    (("m", "M"), {"llm_judge": None, "options": []},
     "SorvikProvider.__init__() missing 1 required positional argument: 'value_type'"),
    (REQUIRED + (None,) * 7 + ("extra",), {},
     "SorvikProvider.__init__() takes from 6 to 13 positional arguments but 14 were given"),
    (REQUIRED, {"metric_name": "x"}, "SorvikProvider.__init__() got multiple values for argument 'metric_name'"),
]  # fmt: skip


@pytest.mark.parametrize("args, kwargs, message", WRONG_CALLS)
def test_wrong_calls_use_the_interpreters_wording(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        SorvikProvider(*args, **kwargs)
    assert str(info.value) == message


def test_attributes_in_order_holding_the_arguments_themselves():
    opts, fields, thresholds = options(("A", 1)), ["question"], [MetricThreshold()]
    provider = SorvikProvider(
        "m", "M", "numeric", "judge", opts, "criteria", "template", fields, "answer", MetricGroup.ANSWER_QUALITY,
        "llm_as_judge", thresholds, unknown=1, more=[2],
    )  # fmt: skip
    assert vars(provider) == {
        "metric_name": "m", "display_name": "M", "value_type": "numeric", "llm_judge": "judge",
        "criteria_description": "criteria", "prompt_template": "template", "options": opts, "context_fields": fields,
        "prediction_field": "answer", "metric_group": MetricGroup.ANSWER_QUALITY, "metric_method": "llm_as_judge",
        "thresholds": thresholds,
    }  # fmt: skip
    assert list(vars(provider)) == [  # in this order, and no trace of the further keywords
        "metric_name", "display_name", "value_type", "llm_judge", "criteria_description", "prompt_template",
        "options", "context_fields", "prediction_field", "metric_group", "metric_method", "thresholds",
    ]  # fmt: skip
    assert provider.options is opts and provider.context_fields is fields and provider.thresholds is thresholds


def test_the_default_lists_are_two_shared_lists_the_host_sees():
    first, second = build(), build("other", "Other", "t", None, [])
    assert first.context_fields == [] and first.context_fields is second.context_fields
    assert first.thresholds == [] and first.thresholds is second.thresholds
    assert first.context_fields is not first.thresholds
    defaults = SorvikProvider.__init__.__defaults__
    assert defaults == (None, None, [], None, None, None, [])
    assert defaults[2] is first.context_fields and defaults[6] is first.thresholds


def test_the_default_lists_stay_empty_after_evaluations(recording_judge):
    from .conftest import table

    provider = make_provider(criteria_description="c", prediction_field="answer")
    provider.evaluate(table(answer=["a"]))
    assert SorvikProvider.__init__.__defaults__ == (None, None, [], None, None, None, [])


def test_every_parameter_can_be_given_by_keyword():
    provider = SorvikProvider(thresholds=[], metric_method="x", metric_group=None, prediction_field="p",
                              context_fields=["c"], prompt_template="t", criteria_description="d", options=[],
                              llm_judge=None, value_type="v", display_name="D", metric_name="m")
    assert (provider.metric_name, provider.value_type, provider.context_fields) == ("m", "v", ["c"])
