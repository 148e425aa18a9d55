"""Criteria judge provider: its own work against the outside calls it makes.

One evaluation of 10,000 records on each path (criteria; prompt template). The judge stand-in is
excluded from both sides: it is replaced by one that hands back results computed beforehand. The
provider's steps (criteria and instances, prompts, post-processing, and the whole `evaluate`) are
set beside the same outside calls made from the leanest Python (library constructors, pandas
selections and conversions, the template's format_map, result entities, AggregateMetricResult.create);
what is left over is the provider's own work. Ratios measured in this run, not pass marks.
Run: .venv/bin/python benchmarks/bench_sorvik.py [records]  (after scripts/setup.sh)
"""

from __future__ import annotations

import gc
import re
import sys

from _common import best_of_pair  # first: it settles the BLAS threads before pandas loads

import pandas as pd

import fexlo_quilbo_tessk.providers.sorvik_provider as sorvik_module
from fexlo_quilbo_tessk.entities.credentials import QbAICredentials
from fexlo_quilbo_tessk.entities.criteria import Option
from fexlo_quilbo_tessk.entities.evaluation_result import AggregateMetricResult, RecordMetricResult
from fexlo_quilbo_tessk.entities.foundation_model import ModelProvider, QbAIFoundationModel
from fexlo_quilbo_tessk.entities.llm_judge import LLMJudge
from fexlo_quilbo_tessk.entities.metric_threshold import MetricThreshold
from plindor.inference import CrossProviderInferenceEngine
from sorvik.judges import Criteria, CriteriaOption, DirectInstance, DirectJudge

REPEATS = 5
PATTERN = sorvik_module.VARIABLES_PATTERN
CRITERIA = "Is the {answer} correct and complete for the {question}, given the {context}?"
TEMPLATE = "Question: {question}\nContext: {context}\nAnswer: {answer}\nScore {score:.2f}. Correct, partly or wrong?"
OPTIONS = [
    Option(name="Correct", description="The {answer} is correct.", value=1.0),
    Option(name="Partly", description="The {answer} is partly correct.", value=0.5),
    Option(name="Wrong", description="The {answer} contradicts the {context}.", value=0.0),
]
NAMES = [o.name for o in OPTIONS]


def dataset(records):
    return pd.DataFrame({
        "question": [f"Question {i}: what is the colour of the sky at dawn, é?" for i in range(records)],
        "context": [f"Context {i}: at dawn the sky is often orange, later blue." for i in range(records)],
        "answer": [f"Answer {i}: mostly orange, then blue." for i in range(records)],
        "score": [i / records for i in range(records)],
        "record_id": [f"rec-{i}" for i in range(records)],
    })  # fmt: skip


def judge_model():
    credentials = QbAICredentials(url="https://serving.quilbo.test", api_key="k")
    return QbAIFoundationModel(model_id="judge", project_id="p", provider=ModelProvider(credentials=credentials))


class InstantJudge:
    """Stands in for DirectJudge on both sides: made like it, it answers with results computed beforehand."""

    def __init__(self, results):
        self.results = results

    def __call__(self, *, inference_engine, generate_feedback):
        return _Answering(self.results)


class _Answering:
    def __init__(self, results):
        self.results = results

    def __call__(self, *, instances, criteria):
        return self.results

    def evaluate_with_custom_prompt(self, *, judge_prompts, valid_outputs):
        return self.results


def remove_braces(text, field):
    return re.sub(PATTERN, r"\1", text.replace("{" + field + "}", field))


def engine_and_judge(judge_factory):
    """The outside calls of building the judge: the engine from its settings, then the judge."""
    settings = {"seed": 36, "data_classification_policy": ["public"],
                "credentials": {"api_base": "https://serving.quilbo.test", "api_key": "k", "project_id": "p"},
                "provider": "quilbo", "model": "judge",
                "provider_specific_args": {"quilbo": {"max_requests_per_second": 1}}}
    return judge_factory(inference_engine=CrossProviderInferenceEngine(**settings), generate_feedback=True)


def criteria_alone():
    options = [CriteriaOption(name=o.name, description=remove_braces(o.description, "answer"), score=o.value)
               for o in OPTIONS]
    return Criteria(name="correctness", description=remove_braces(CRITERIA, "answer"), prediction_field="answer",
                    context_fields=["question", "context"], options=options)


def instances_alone(data):
    records = data[["question", "context"]].to_dict(orient="records")
    return [DirectInstance(context=c, response=r) for c, r in zip(records, data["answer"].tolist())]


def prompts_alone(data):
    fill = TEMPLATE.format_map
    return data.apply(lambda row: fill(row.to_dict()), axis=1).tolist()


def post_process_alone(provider, results):
    """Result entities and the aggregate, with every value looked up beforehand."""
    scores = {o.name: o.value for o in OPTIONS}
    prepared = [(scores.get(r.selected_option), r.selected_option, r.explanation,
                 {"feedback": r.feedback} if r.feedback else {}) for r in results]
    fields = dict(name=provider.metric_name, display_name=provider.display_name, method=provider.metric_method,
                  group=provider.metric_group, provider="plindor")
    thresholds = provider.thresholds

    def construct(data):
        ids = data["record_id"].tolist()
        records = [RecordMetricResult(**fields, value=v, label=l, record_id=i, thresholds=thresholds, explanation=e,
                                      additional_info=dict(a)) for i, (v, l, e, a) in zip(ids, prepared)]
        return AggregateMetricResult.create(records)

    return construct


def timed(label, ours, outside, rows):
    own, alone = best_of_pair(ours, outside, REPEATS)
    rows.append((label, own, alone))


def main(records):
    data = dataset(records)
    threshold = [MetricThreshold()]

    def provider(**settings):
        return sorvik_module.SorvikProvider("correctness", "Correctness", "numeric", LLMJudge(model=judge_model()),
                                            OPTIONS, thresholds=threshold, **settings)

    on_criteria = provider(criteria_description=CRITERIA, context_fields=["question", "context"],
                           prediction_field="answer")
    on_template = provider(prompt_template=TEMPLATE)

    # The stand-in judge's answers, computed once with the real stand-in; excluded from the timing.
    real_judge = DirectJudge(inference_engine=CrossProviderInferenceEngine(), generate_feedback=True)
    criteria = on_criteria._SorvikProvider__get_criteria("answer", ["question", "context"])
    instances = on_criteria._SorvikProvider__get_instances(data, "answer", ["question", "context"])
    criteria_results = real_judge(instances=instances, criteria=criteria)
    prompts = prompts_alone(data)
    prompt_results = real_judge.evaluate_with_custom_prompt(judge_prompts=prompts, valid_outputs=NAMES)

    # The same inputs on both sides.
    assert criteria == criteria_alone() and instances == instances_alone(data), "the same criteria and instances"
    post_criteria = post_process_alone(on_criteria, criteria_results)
    post_prompts = post_process_alone(on_template, prompt_results)
    assert on_criteria._SorvikProvider__post_process(criteria_results, data) == post_criteria(data), "same results"

    original_judge = sorvik_module.DirectJudge
    rows = []
    gc.collect()
    gc.disable()  # its passes over the many objects made here would land on one side or the other by chance
    try:
        sorvik_module.DirectJudge = InstantJudge(criteria_results)
        assert on_criteria.evaluate(data) == post_criteria(data)
        timed("criteria + instances",
              lambda: (on_criteria._SorvikProvider__get_criteria("answer", ["question", "context"]),
                       on_criteria._SorvikProvider__get_instances(data, "answer", ["question", "context"])),
              lambda: (criteria_alone(), instances_alone(data)), rows)
        timed("post-processing", lambda: on_criteria._SorvikProvider__post_process(criteria_results, data),
              lambda: post_criteria(data), rows)
        timed("whole evaluate (criteria)", lambda: on_criteria.evaluate(data),
              lambda: (engine_and_judge(InstantJudge(criteria_results)), criteria_alone(), instances_alone(data),
                       post_criteria(data)), rows)

        sorvik_module.DirectJudge = InstantJudge(prompt_results)
        assert on_template.evaluate(data) == post_prompts(data)
        timed("whole evaluate (template)", lambda: on_template.evaluate(data),
              lambda: (engine_and_judge(InstantJudge(prompt_results)), prompts_alone(data), post_prompts(data)), rows)
    finally:
        sorvik_module.DirectJudge = original_judge
        gc.enable()

    print(f"criteria judge provider, {records} records per evaluation (best of {REPEATS}; judge excluded)")
    print(f"  {'step':<28}{'provider':>10}{'outside alone':>15}{'ratio':>8}{'own work':>11}")
    for label, own, alone in rows:
        print(f"  {label:<28}{own * 1e3:8.1f}ms{alone * 1e3:13.1f}ms{own / alone:8.2f}x{(own - alone) * 1e3:9.1f}ms")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 10_000)
