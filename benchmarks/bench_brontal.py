"""Detection provider: its own pre- and post-processing against the outside calls it makes.

One evaluation of 10,000 records runs against the local detection service (on its own thread).
The provider's pre-processing (table to body texts) is set beside `json.dumps` of the same bodies
alone, and its post-processing (replies to results) beside constructing the same result entities
alone; what is left over is the provider's own work. Also printed: the TCP connections that the
evaluation opened. Ratios measured in this run, not pass marks.
Run: .venv/bin/python benchmarks/bench_brontal.py [records]  (after scripts/setup.sh)
"""

from __future__ import annotations

import asyncio
import gc
import json
import sys
import time

from _common import best_of_pair  # first: it settles the BLAS threads before pandas loads

import pandas as pd

import fexlo_quilbo_tessk.providers.brontal_provider as brontal
from fexlo_quilbo_tessk.clients.api_client import APIClient, Authenticator, Credentials, VdlClient
from fexlo_quilbo_tessk.config import GenAIConfiguration
from fexlo_quilbo_tessk.entities.base_classes import Error
from fexlo_quilbo_tessk.entities.evaluation_result import AggregateMetricResult, RecordMetricResult
from quilbo_detection_service import DEFAULT_INSTANCE_ID, DEFAULT_TOKEN, ThreadedDetectionService

METRIC = "answer_relevance"
REPEATS = 9


def dataset(records):
    return pd.DataFrame({
        "input_text": [f"Question {i}: what is the colour of the sky at dawn, é?" for i in range(records)],
        "generated_text": [f"Answer {i}: mostly orange, then blue." for i in range(records)],
        "record_id": [f"rec-{i}" for i in range(records)],
    })  # fmt: skip


def bodies_alone(data):
    """The bodies as plain dictionaries, built beforehand, so only json.dumps is timed."""
    return [
        {"detectors": {METRIC: {}}, "prompt": p, "generated_text": g}
        for p, g in zip(data["input_text"].tolist(), data["generated_text"].tolist())
    ]


def entities_alone(provider, replies, record_ids):
    """The result entities the post-processing makes, with the values computed beforehand."""
    values = []
    fields = dict(name=provider.metric_name, display_name=provider.metric_display_name, method=provider.metric_method,
                  provider="detectors", group=provider.metric_group, thresholds=provider.thresholds)
    prepared = []
    for reply, record_id in zip(replies, record_ids):
        if "error" in reply:
            prepared.append((record_id, None, reply["error"]))
        else:
            value = round(1 - reply["detections"][0]["score"], 4) if reply["detections"] else 0
            values.append(value)
            prepared.append((record_id, value, None))
    mean = round(sum(values) / len(values), 4) if values else None

    def construct():
        records = []
        for record_id, value, error in prepared:
            if error is None:
                records.append(RecordMetricResult(**fields, record_id=record_id, value=value))
            else:
                errors = [Error(code=error.code, message_en=str(error.message_en))]
                records.append(RecordMetricResult(**fields, record_id=record_id, value=None, errors=errors))
        return AggregateMetricResult(
            name=fields["name"], display_name=fields["display_name"], method=fields["method"], group=fields["group"],
            provider="detectors", value=mean, total_records=len(replies), record_level_metrics=records,
            min=min(values) if values else None, max=max(values) if values else None, mean=mean,
            thresholds=fields["thresholds"])

    return construct


def main(records):
    data = dataset(records)
    with ThreadedDetectionService() as service:
        credentials = Credentials(url=service.base_url, version="5.0")
        client = APIClient(credentials, VdlClient(DEFAULT_INSTANCE_ID, Authenticator(DEFAULT_TOKEN)))
        provider = brontal.BrontalProvider(GenAIConfiguration(), METRIC, "Answer relevance", api_client=client)

        # One whole evaluation over the wire.
        before = service.connections_opened
        start = time.perf_counter()
        result = asyncio.run(provider.evaluate_async(data))
        evaluation_time = time.perf_counter() - start
        connections = service.connections_opened - before
        failed = sum(1 for r in result.record_level_metrics if r.errors)

        # The replies of that evaluation once more, kept for timing the post-processing alone.
        texts, record_ids = provider._BrontalProvider__pre_process_data(data=data)
        replies = asyncio.run(provider._BrontalProvider__compute_metric(texts))

    plain_bodies = bodies_alone(data)
    assert [json.dumps(b) for b in plain_bodies] == texts, "the bodies compared must be the same"
    construct = entities_alone(provider, replies, record_ids)
    assert provider._BrontalProvider__post_process(replies, record_ids) == construct(), "the same entities"

    # The cyclic collector stays off while timing, so that its passes over the many objects kept
    # here do not land on one side or the other by chance.
    gc.collect()
    gc.disable()
    try:
        pre_time, dumps_time = best_of_pair(lambda: provider._BrontalProvider__pre_process_data(data=data),
                                            lambda: [json.dumps(b) for b in plain_bodies], REPEATS)
        post_time, entities_time = best_of_pair(lambda: provider._BrontalProvider__post_process(replies, record_ids),
                                                construct, REPEATS)
    finally:
        gc.enable()

    print(f"detection provider, {records} records, metric {METRIC} (best of {REPEATS})")
    print(f"  evaluation over the wire   {evaluation_time * 1e3:9.1f} ms, {failed} failed records")
    print(f"  TCP connections opened     {connections:9d}  ({records / max(connections, 1):.0f} requests each)")
    print()
    print(f"  {'step':<26}{'provider':>10}{'outside alone':>15}{'ratio':>8}{'own work':>11}")
    for step, own, outside, label in (
        ("pre-processing", pre_time, dumps_time, "json.dumps"),
        ("post-processing", post_time, entities_time, "entities"),
    ):
        print(f"  {step:<26}{own * 1e3:8.1f}ms{outside * 1e3:13.1f}ms{own / outside:8.2f}x"
              f"{(own - outside) * 1e3:9.1f}ms   (outside: {label})")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 10_000)
