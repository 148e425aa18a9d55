"""The library metric: catalog text or task-based judge, with template, task, score and format."""

import pytest

import fexlo_quilbo_tessk.providers.plindor_provider as plindor_provider
from fexlo_quilbo_tessk.entities.enums import ModelProviderType
from fexlo_quilbo_tessk.entities.foundation_model import (
    CustomFoundationModel,
    ModelProvider,
    OpenAIFoundationModel,
    PortKeyGateway,
    QbAIFoundationModel,
)
from fexlo_quilbo_tessk.entities.llm_judge import LLMJudge
from plindor.formats import ChatAPIFormat
from plindor.inference import OpenAiInferenceEngine
from plindor.llm_as_judge import TaskBasedLLMasJudge

from .conftest import make_provider


def generate(provider, name="faithfulness", prefix="x"):
    return provider._PlindorProvider__generate_plindor_metric(metric_name=name, metric_prefix=prefix)


def judge_provider(model=None, **kwargs):
    return make_provider("faithfulness", "llm_as_judge",
                         llm_judge=LLMJudge(model=model or OpenAIFoundationModel(model_id="gpt")), **kwargs)


@pytest.mark.parametrize("method, prefix, expected", [
    ("sentence_bert_mini_lm", "x", "x.faithfulness.sentence_bert_mini_lm"),
    ("LLM_as_judge", "x", "x.faithfulness.LLM_as_judge"),
    ("m", "", ".faithfulness.m"),
])  # fmt: skip
def test_catalog_text_for_every_other_method(method, prefix, expected):
    provider = make_provider("unused", method)
    assert generate(provider, prefix=prefix) == expected


def test_catalog_text_formats_a_method_that_is_no_text_and_needs_no_judge():
    provider = make_provider(llm_judge=None)
    provider.metric_method = 12
    assert generate(provider, "answer_relevance", "metrics.rag") == "metrics.rag.answer_relevance.12"


@pytest.mark.parametrize("name, prefix, bad", [(None, "x", "metric_name"), ("n", None, "metric_prefix"),
                                               ("n", b"x", "metric_prefix")])
def test_name_and_prefix_must_be_text_on_both_paths(name, prefix, bad):
    for provider in (make_provider(), judge_provider()):
        with pytest.raises(TypeError, match=rf"^Argument '{bad}' has incorrect type"):
            generate(provider, name, prefix)


@pytest.mark.parametrize("name, template, prediction", [
    ("faithfulness", "templates.rag_eval.faithfulness.judge_with_question_simplified_verbal", "answer"),
    ("context_relevance", "templates.rag_eval.context_relevance.judge_context_relevance_ares_numeric", "contexts"),
    ("answer_correctness", "templates.rag_eval.answer_correctness.judge_loose_match_no_context_numeric", "answer"),
    ("answer_relevance", "templates.rag_eval.answer_relevance.judge_answer_relevance_numeric", "answer"),
])  # fmt: skip
def test_judge_metric_with_its_template_task_score_and_prediction_field(name, template, prediction):
    mapping = plindor_provider.PlindorColumnMapping(answer="reply", contexts="passages")
    provider = judge_provider(column_mapping=mapping)
    judge = generate(provider, name)
    assert type(judge) is TaskBasedLLMasJudge
    assert list(judge.kwargs) == ["inference_model", "format", "template", "task", "main_score", "prediction_field",
                                  "infer_log_probs", "judge_to_generator_fields_mapping"]
    assert type(judge.inference_model) is OpenAiInferenceEngine and judge.format == ChatAPIFormat()
    assert judge.template == template
    assert (judge.task, judge.main_score) == (f"tasks.rag_eval.{name}.binary", f"{name}_judge")
    assert judge.prediction_field == {"answer": "reply", "contexts": "passages"}[prediction]
    assert judge.infer_log_probs is False and judge.judge_to_generator_fields_mapping == {}
    assert generate(provider, name).judge_to_generator_fields_mapping is not judge.judge_to_generator_fields_mapping


def test_a_name_without_template_fails_only_after_the_engine_and_format():
    with pytest.raises(KeyError, match="'coherence'"):
        generate(judge_provider(), "coherence")
    with pytest.raises(Exception, match=r"^LLM Model provider is not supported\.$"):
        generate(judge_provider(model=object()), "coherence")
    provider = judge_provider()
    provider.llm_judge = None  # a judge metric without a judge fails at its first read
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'model'"):
        generate(provider)


@pytest.mark.parametrize("model, chat_format", [
    (OpenAIFoundationModel(model_id="m"), True),
    (PortKeyGateway(model_id="m", provider=ModelProvider(type=ModelProviderType.OPENAI)), True),
    (PortKeyGateway(model_id="m"), False),
    (QbAIFoundationModel(model_id="m", project_id="p"), False),
    (CustomFoundationModel(lambda s: 1, provider=ModelProvider(type=ModelProviderType.OPENAI)), True),
    (CustomFoundationModel(lambda s: 1), False),
])  # fmt: skip
def test_chat_format_follows_the_provider_type_alone(model, chat_format):
    provider = judge_provider(model=model)
    made = provider._PlindorProvider__get_llmaj_format()
    assert (type(made) is ChatAPIFormat) if chat_format else made is None
    assert provider._PlindorProvider__get_llmaj_format() is not made or made is None


def test_format_compares_with_the_hosts_equality():
    class LooksLikeOpenAI:
        def __eq__(self, other):
            return other is ModelProviderType.OPENAI

    provider = judge_provider(model=CustomFoundationModel(lambda s: 1, provider=ModelProvider(type=LooksLikeOpenAI())))
    assert type(provider._PlindorProvider__get_llmaj_format()) is ChatAPIFormat


def test_template_reads_nothing_of_the_provider():
    template = vars(plindor_provider.PlindorProvider)["_PlindorProvider__get_llmaj_template"]
    assert template(None, "answer_relevance").endswith("judge_answer_relevance_numeric")
    with pytest.raises(TypeError, match="Argument 'metric_name'"):
        template(None, None)
