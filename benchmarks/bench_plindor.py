"""Metrics library provider: its own pre- and post-processing against the outside calls it makes.

One evaluation of 10,000 records with a catalog metric under clipping. Each step of the provider
is set beside the same outside calls made alone, with their inputs prepared beforehand: the
pandas calls (and, for the input table, the per-cell conversion of the context column), the
library run, and constructing the result entities. What is left over is the provider's own work.
Ratios measured in this run, not pass marks.
Run: .venv/bin/python benchmarks/bench_plindor.py [records]  (after scripts/setup.sh)
"""

from __future__ import annotations

import gc
import sys
import time

from _common import best_of_pair  # first: it settles the BLAS threads before pandas loads

import pandas as pd

import fexlo_quilbo_tessk.providers.plindor_provider as plindor_provider
from fexlo_quilbo_tessk.config import GenAIConfiguration
from fexlo_quilbo_tessk.entities.evaluation_result import AggregateMetricResult, RecordMetricResult
from fexlo_quilbo_tessk.entities.metric_threshold import MetricThreshold
from fexlo_quilbo_tessk.utils.python_utils import transform_str_to_list
from plindor.operator import SequentialOperator
from plindor.stream import MultiStream

METRIC, METHOD, PREFIX = "context_relevance", "sentence_bert_bge", "metrics.rag"
REPEATS = 9


def dataset(records):
    return pd.DataFrame({
        "input_text": [f"Question {i}: what is the colour of the sky at dawn, é?" for i in range(records)],
        "generated_text": [f"Answer {i}: mostly orange, then blue." for i in range(records)],
        "context": [f'["Dawn {i} is orange.", "The sky is blue by day."]' for i in range(records)],
        "ground_truth": [f"Orange, then blue ({i})." for i in range(records)],
        "record_id": [f"rec-{i}" for i in range(records)],
    })  # fmt: skip


def input_table_alone(data):
    """The pandas calls and conversions of the input table, without the provider."""

    def run():
        data.columns.tolist()
        columns = {
            "question": data["input_text"].tolist(),
            "answer": data["generated_text"].tolist(),
            "contexts": [transform_str_to_list(cell) for cell in data["context"].tolist()],
            "ground_truths": [transform_str_to_list(cell) for cell in data["ground_truth"].tolist()],
            "record_id": data["record_id"].tolist(),
        }
        return pd.DataFrame(columns, dtype=object)

    return run


def library_run_alone(provider, input_table, runs):
    """to_dict, the library run and the result table, with the records' metadata made beforehand.

    Every run gets records of its own, made as new as the provider's, since the library reads
    new objects more slowly than ones it has just read."""

    def records_with_metadata():
        records = input_table.to_dict(orient="records")
        for record in records:
            record["metadata"] = {"data_classification_policy": ["public"]}
        return records

    prepared = [records_with_metadata() for _ in range(runs)]
    metric_text = f"{PREFIX}.{METRIC}.{METHOD}"

    def run():
        input_table.to_dict(orient="records")
        stream = MultiStream.from_iterables({"test": prepared.pop()}, copying=True)
        instances = list(SequentialOperator(steps=[metric_text])(stream)["test"])
        ids = input_table["record_id"].tolist()
        return pd.DataFrame({METRIC: [0.0] * len(instances), "record_id": ids})

    return run


def entities_alone(provider, result):
    """The pandas reads and the result entities, with the values computed beforehand."""
    scores = result[METRIC].tolist()
    values = [round(s if s > 0.0 else 0.0, 4) for s in scores]
    ids = result["record_id"].tolist()
    fields = dict(name=METRIC, display_name=provider.metric_display_name, method=METHOD, group=None,
                  provider="plindor")
    mean = round(float(result[METRIC].mean()), 4)

    def run():
        result[METRIC].tolist()
        result["record_id"].tolist()
        records = [RecordMetricResult(**fields, value=v, record_id=i, thresholds=provider.thresholds)
                   for v, i in zip(values, ids)]
        result[METRIC].mean()
        return AggregateMetricResult(**fields, value=mean, total_records=len(records), record_level_metrics=records,
                                     min=min(values), max=max(values), mean=mean, thresholds=provider.thresholds)

    return run


def main(records):
    data = dataset(records)
    configuration = GenAIConfiguration(input_fields=["input_text"], output_fields=["generated_text"],
                                       context_fields=["context"], reference_fields=["ground_truth"])
    provider = plindor_provider.PlindorProvider(configuration, METRIC, "Context relevance", METHOD, PREFIX,
                                                thresholds=[MetricThreshold(value=0.5)])
    start = time.perf_counter()
    result = provider.evaluate(data)
    evaluation_time = time.perf_counter() - start
    clipped = sum(1 for r in result.record_level_metrics if r.value == 0.0)

    input_table = provider._PlindorProvider__pre_process_data(data=data)
    result_table = provider._PlindorProvider__compute_metric(data=input_table)
    pd.testing.assert_frame_equal(input_table_alone(data)(), input_table)
    assert entities_alone(provider, result_table)() == provider._PlindorProvider__post_process(result=result_table)

    # The cyclic collector stays off while timing, so that its passes over the many objects kept
    # here do not land on one side or the other by chance.
    gc.collect()
    gc.disable()
    try:
        timings = [
            ("pre-processing", *best_of_pair(lambda: provider._PlindorProvider__pre_process_data(data=data),
                                             input_table_alone(data), REPEATS), "pandas + conversions"),
            ("library run", *best_of_pair(lambda: provider._PlindorProvider__compute_metric(data=input_table),
                                          library_run_alone(provider, input_table, REPEATS), REPEATS), "pandas + library"),
            ("post-processing", *best_of_pair(lambda: provider._PlindorProvider__post_process(result=result_table),
                                              entities_alone(provider, result_table), REPEATS), "pandas + entities"),
        ]
    finally:
        gc.enable()

    print(f"metrics library provider, {records} records, {PREFIX}.{METRIC}.{METHOD}, clipped (best of {REPEATS})")
    print(f"  one evaluation             {evaluation_time * 1e3:9.1f} ms, {clipped} records clipped to 0.0")
    print()
    print(f"  {'step':<26}{'provider':>10}{'outside alone':>15}{'ratio':>8}{'own work':>11}")
    for step, own, outside, label in timings:
        print(f"  {step:<26}{own * 1e3:8.1f}ms{outside * 1e3:13.1f}ms{own / outside:8.2f}x"
              f"{(own - outside) * 1e3:9.1f}ms   (outside: {label})")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 10_000)
