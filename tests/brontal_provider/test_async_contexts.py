"""The session and the response are used like `async with`: entered, and left on every way out
with what happened in between. Driven with stand-in objects to see each step."""

import asyncio

import pytest

import fexlo_quilbo_tessk.providers.brontal_provider as brontal
from fexlo_quilbo_tessk.entities.base_classes import Error

from .conftest import make_provider, plain_body, table


class Response:
    def __init__(self, status=200, text='{"detections": []}', text_error=None):
        self.status, self._text, self._text_error = status, text, text_error

    async def text(self):
        if self._text_error:
            raise self._text_error
        return self._text


class Context:
    """An asynchronous context manager that logs how it is left."""

    def __init__(self, log, target, exit_result=None, exit_error=None):
        self.log, self.target, self.exit_result, self.exit_error = log, target, exit_result, exit_error

    async def __aenter__(self):
        self.log.append("enter")
        return self.target

    async def __aexit__(self, exc_type, exc, tb):
        self.log.append(("exit", exc_type, exc is not None and tb is not None))
        await asyncio.sleep(0)
        if self.exit_error:
            raise self.exit_error
        return self.exit_result


class Session:
    def __init__(self, log, *contexts):
        self.log, self.contexts, self.posts = log, list(contexts), []

    def post(self, **kwargs):
        self.posts.append(kwargs)
        return self.contexts.pop(0)


class LoggingAsyncio:
    def __init__(self, log):
        self.log = log

    def __getattr__(self, name):
        return getattr(asyncio, name)

    async def sleep(self, delay):
        self.log.append(("pause", delay))


def send(run, provider, session):
    return run(provider.send_with_retries(plain_body("x"), session))


def test_post_gets_its_four_keywords_in_order(run):
    log = []
    provider = make_provider()
    session = Session(log, Context(log, Response()))
    assert send(run, provider, session) == {"detections": []}
    (post,) = session.posts
    assert list(post) == ["url", "headers", "data", "ssl"]
    assert (post["url"], post["data"], post["ssl"]) == (provider.base_url, plain_body("x"), True)
    assert log == ["enter", ("exit", None, False)]


def test_the_response_is_released_after_the_pause(run, monkeypatch):
    log = []
    monkeypatch.setattr(brontal, "asyncio", LoggingAsyncio(log))
    session = Session(log, Context(log, Response(503, "{}")), Context(log, Response()))
    assert send(run, make_provider(), session) == {"detections": []}
    assert log == ["enter", ("pause", 1), ("exit", None, False), "enter", ("exit", None, False)]


def test_an_error_while_reading_is_handed_to_the_exit_then_recorded(run):
    log = []
    session = Session(log, Context(log, Response(text_error=UnicodeDecodeError("utf-8", b"\xff", 0, 1, "bad byte"))))
    reply = send(run, make_provider(), session)
    assert reply == {"error": Error(code="REQUEST_FAILED",
                                    message_en="'utf-8' codec can't decode byte 0xff in position 0: bad byte")}
    assert log == ["enter", ("exit", UnicodeDecodeError, True)]


def test_an_exit_that_suppresses_the_error_lets_the_next_attempt_run(run):
    log = []
    session = Session(log, Context(log, Response(text_error=OSError("reset")), exit_result=True),
                      Context(log, Response(text='{"detections": [1]}')))
    assert send(run, make_provider(), session) == {"detections": [1]}
    assert len(session.posts) == 2 and log[1] == ("exit", OSError, True)


def test_an_exit_that_fails_gives_a_record(run):
    log = []
    session = Session(log, Context(log, Response(), exit_error=OSError("release failed")))
    assert send(run, make_provider(), session) == {"error": Error(code="REQUEST_FAILED", message_en="release failed")}


def test_a_reply_that_is_no_context_manager_gives_a_record(run):
    session = Session([], object())
    reply = send(run, make_provider(), session)
    assert reply["error"].message_en == "'object' object does not support the asynchronous context manager protocol"


class SessionFactory:
    """Stands in for the module's `aiohttp`, handing out one logging session context."""

    def __init__(self, log, session, **context):
        self.log, self.session, self.context = log, session, context

    def ClientSession(self):
        return Context(self.log, self.session, **self.context)


def test_the_session_is_left_after_every_request_finished(run, monkeypatch):
    log = []
    session = Session(log, Context(log, Response()), Context(log, Response()))
    monkeypatch.setattr(brontal, "aiohttp", SessionFactory(log, session))
    result = run(make_provider().evaluate_async(table(input_text=["a", "b"])))
    assert result.total_records == 2
    assert log[0] == "enter" and log[-1] == ("exit", None, False) and len(log) == 6


def test_a_session_that_cannot_be_closed_fails_the_evaluation(run, monkeypatch):
    log = []
    session = Session(log, Context(log, Response()))
    monkeypatch.setattr(brontal, "aiohttp", SessionFactory(log, session, exit_error=RuntimeError("close failed")))
    with pytest.raises(Exception, match=r"^Error while computing metrics: hap\. Reason: close failed$"):
        run(make_provider().evaluate_async(table(input_text=["a"])))


def test_a_close_error_after_a_failure_carries_that_failure_as_its_context(run, monkeypatch):
    class Failing(brontal.BrontalProvider):
        def send_with_retries(self, payload, session):
            raise LookupError("no request")

    log = []
    monkeypatch.setattr(brontal, "aiohttp", SessionFactory(log, Session(log), exit_error=RuntimeError("close failed")))
    provider = make_provider()
    provider.__class__ = Failing
    with pytest.raises(Exception) as info:
        run(provider._BrontalProvider__compute_metric([plain_body("x")]))
    assert type(info.value) is RuntimeError and isinstance(info.value.__context__, LookupError)
    assert log == ["enter", ("exit", LookupError, True)]



class Paused:
    """asyncio.sleep that never ends: the request stays in its back-off pause."""

    def __getattr__(self, name):
        return getattr(asyncio, name)

    def sleep(self, delay):
        return self

    def __await__(self):
        while True:
            yield None


class Cyclic:
    """A reply text or response that refers back to the coroutine keeping it."""

    coro = None


class Quiet:
    """A response context whose exit never suspends, so that closing the request just ends it."""

    def __init__(self, target):
        self.target = target

    async def __aenter__(self):
        return self.target

    async def __aexit__(self, *exc_info):
        return None


@pytest.mark.parametrize("through", ["reply text", "response"])
def test_cycle_through_what_a_paused_request_keeps_is_collected(monkeypatch, through):
    import gc
    import types
    import weakref

    monkeypatch.setattr(brontal, "asyncio", Paused())
    text = Cyclic()
    response = Response(status=503, text=text)
    provider = make_provider()
    coro = provider.send_with_retries("{}", Session([], Quiet(response)))
    while not isinstance(coro.cr_await, types.GeneratorType):
        coro.send(None)  # now in the pause after the retryable status
    (text if through == "reply text" else response).coro = coro
    alive = weakref.ref(coro)
    del coro, text, response
    gc.collect()
    assert alive() is None
