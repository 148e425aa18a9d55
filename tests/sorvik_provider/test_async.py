"""evaluate_async: the same work on a worker thread of the running loop's default executor."""

import asyncio
import functools
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

import fexlo_quilbo_tessk.providers.sorvik_provider as sorvik_module
from fexlo_quilbo_tessk.utils import async_util
from sorvik.judges import DirectResult

from .conftest import make_provider, options, table

WRAPPED = "Error while computing metrics: politeness. Reason: "


def provider_for(path):
    settings = {"criteria_description": "Is {answer} polite?"} if path == "criteria" else {"prompt_template": "{answer}"}
    return make_provider(opts=options(("Yes", 1.0), ("Fair", 0.5), ("No", 0.0)), **settings)


@pytest.mark.parametrize("path", ["criteria", "prompts"])
def test_yields_what_evaluate_returns(run, path):
    provider = provider_for(path)
    data = table(answer=[f"answer {i}" for i in range(6)])
    assert run(provider.evaluate_async(data)) == provider.evaluate(data)
    assert run(provider.evaluate_async(data=data)) == provider.evaluate(data=data)


def test_runs_on_the_running_loops_default_executor(run, recording_judge):
    provider = provider_for("criteria")

    async def evaluation():
        asyncio.get_running_loop().set_default_executor(ThreadPoolExecutor(thread_name_prefix="judge-pool"))
        return await provider.evaluate_async(table(answer=["a"]))

    run(evaluation())
    ((_, _, worker),) = recording_judge.calls
    assert worker is not threading.current_thread() and worker.name.startswith("judge-pool")


def test_a_failure_comes_out_wrapped_once(run, recording_judge):
    recording_judge.fail = RuntimeError("judge down")
    with pytest.raises(Exception) as info:
        run(provider_for("criteria").evaluate_async(table(answer=["a"])))
    assert type(info.value) is Exception and str(info.value) == WRAPPED + "judge down"
    assert type(info.value.__context__) is RuntimeError


def test_several_evaluations_of_one_provider_at_once_on_different_threads(run, recording_judge):
    count = 4
    barrier = threading.Barrier(count, timeout=20)
    recording_judge.gate = barrier.wait  # no evaluation gets past the judge until all are in it
    recording_judge.answers = lambda inputs: [DirectResult(i.response, "e") for i in inputs["instances"]]
    provider = make_provider(criteria_description="c", opts=options(*[(f"o{i}", float(i)) for i in range(count)]))

    async def evaluations():
        asyncio.get_running_loop().set_default_executor(ThreadPoolExecutor(max_workers=count))
        return await asyncio.gather(*(provider.evaluate_async(table(answer=[f"o{i}"] * 3)) for i in range(count)))

    results = run(evaluations())
    assert [r.value for r in results] == [0.0, 1.0, 2.0, 3.0]
    assert [r.total_records for r in results] == [3] * count
    assert len({worker.ident for _, _, worker in recording_judge.calls}) == count


def test_the_loop_stays_free_while_the_judge_works(run, recording_judge):
    released = threading.Event()
    recording_judge.gate = lambda: released.wait(20) or pytest.fail("never released")

    async def evaluation():
        pending = asyncio.ensure_future(provider_for("criteria").evaluate_async(table(answer=["a"])))
        for _ in range(3):
            await asyncio.sleep(0.01)
        assert not pending.done()  # suspended while the worker thread waits
        released.set()
        return await pending

    assert run(evaluation()).value == 1.0


def test_a_cancellation_passes_unwrapped(run, recording_judge):
    released = threading.Event()
    recording_judge.gate = lambda: released.wait(20)

    async def cancelled():
        task = asyncio.ensure_future(provider_for("criteria").evaluate_async(table(answer=["a"])))
        await asyncio.sleep(0.05)
        task.cancel()
        try:
            await task
        finally:
            released.set()

    with pytest.raises(asyncio.CancelledError):
        run(cancelled())


def test_loop_partial_and_runner_are_the_module_globals_at_that_moment(monkeypatch, run):
    seen = []

    class Functools:
        @staticmethod
        def partial(func, /, **keywords):
            seen.append(("partial", func, list(keywords)))
            return functools.partial(func, **keywords)

    def runner(func, **kwargs):
        seen.append(("runner", func.__name__, list(kwargs), threading.get_ident() != main))
        return async_util.start_event_loop_run_func(func, **kwargs)

    main = threading.get_ident()
    monkeypatch.setattr(sorvik_module, "functools", Functools)
    monkeypatch.setattr(sorvik_module, "start_event_loop_run_func", runner)
    provider = provider_for("criteria")
    run(provider.evaluate_async(table(answer=["a"])))
    assert seen == [("partial", runner, ["func", "data"]), ("runner", "evaluate", ["data"], True)]

    class NoLoop:
        @staticmethod
        def get_event_loop():
            raise RuntimeError("no loop here")

    monkeypatch.setattr(sorvik_module, "asyncio", NoLoop)
    with pytest.raises(RuntimeError, match="^no loop here$"):  # outside evaluate: not wrapped
        run(provider.evaluate_async(table(answer=["a"])))
