"""The transport over a real local detection service: retries, pauses, error records, order,
headers, TLS, sessions and cancellation. Pauses are recorded, never waited for."""

import asyncio
import json

import pytest

import fexlo_quilbo_tessk.providers.brontal_provider as brontal
from fexlo_quilbo_tessk.clients.api_client import Authenticator
from fexlo_quilbo_tessk.entities.base_classes import Error
from quilbo_detection_service import (
    API_VERSION,
    DEFAULT_INSTANCE_ID,
    DEFAULT_TOKEN,
    Behaviour,
    Delay,
    DetectionService,
    Drop,
    JsonValue,
    NotJson,
    Status,
    expected_reply,
)

from .conftest import client_for, make_provider, plain_body, table

NOT_JSON = "Expecting value: line 1 column 1 (char 0)"
NORMAL = object()  # the service's normal reply to the body


def error(code, message):
    return {"error": Error(code=code, message_en=message)}


async def compute(provider, bodies):
    return await provider._BrontalProvider__compute_metric(bodies)


async def wait_for(condition):
    async def poll():
        while not condition():
            await asyncio.sleep(0.001)

    await asyncio.wait_for(poll(), 10)


RETRIES = [
    ("503 then success", [Status(503)], 2, [1], NORMAL),
    ("502, 504 then success", [Status(502), Status(504)], 3, [1, 2], NORMAL),
    ("503 three times", [Status(503)] * 3, 3, [1, 2], error("503", "{'message': 'Service Unavailable'}")),
    ("retryable status not json at the end",
     [Status(503), Status(503), Status(504, text="gw", content_type="text/plain")], 3, [1, 2],
     error("REQUEST_FAILED", NOT_JSON)),
    ("500 is not retried", [Status(500)], 1, [], error("500", "{'message': 'Internal Server Error'}")),
    ("201 is a final status", [Status(201, json_body={"detections": []})], 1, [], error("201", "{'detections': []}")),
    ("failure object in dict notation", [Status(429, json_body={"message": "slow down", "code": 7})], 1, [],
     error("429", "{'message': 'slow down', 'code': 7}")),
    ("html 404", [NotJson("<html>nope</html>", status=404)], 1, [], error("REQUEST_FAILED", NOT_JSON)),
    ("200 not json loses the status", [NotJson()], 1, [], error("REQUEST_FAILED", NOT_JSON)),
    ("200 null", [JsonValue(None)], 1, [], None),
    ("200 list", [JsonValue([1, "two"])], 1, [], [1, "two"]),
    ("dropped connection", [Drop()], 1, [], error("REQUEST_FAILED", "Server disconnected")),
    ("503 then dropped is not retried again", [Status(503), Drop(), Status(503)], 2, [1],
     error("REQUEST_FAILED", "Server disconnected")),
]  # fmt: skip


@pytest.mark.parametrize("steps, posts, expected_pauses, reply", [r[1:] for r in RETRIES], ids=[r[0] for r in RETRIES])
def test_retries_pauses_and_reply_records(run, pauses, steps, posts, expected_pauses, reply):
    async def main():
        async with DetectionService() as svc:
            svc.script(None, *steps)
            body = plain_body("x")
            assert await compute(make_provider("hap", svc.base_url), [body]) == [
                expected_reply(json.loads(body)) if reply is NORMAL else reply]
            assert len(svc.requests) == posts
            assert pauses == expected_pauses

    run(main())


CONSTANTS = [
    ("one attempt", {"RETRY_COUNT": 1}, [Status(503)], 1, [], error("503", "{'message': 'Service Unavailable'}")),
    ("no attempt", {"RETRY_COUNT": 0}, [], 0, [], None),
    ("other retry statuses", {"RETRY_AFTER_STATUS_CODES": [500]}, [Status(500), Status(503)], 2, [1],
     error("503", "{'message': 'Service Unavailable'}")),
    ("other factor", {"BACK_OFF_FACTOR": 0.5}, [Status(503), Status(503)], 3, [0.5, 1.0], NORMAL),
]  # fmt: skip


@pytest.mark.parametrize("overrides, steps, posts, expected_pauses, reply", [c[1:] for c in CONSTANTS],
                         ids=[c[0] for c in CONSTANTS])
def test_constants_are_read_through_the_instance(run, pauses, overrides, steps, posts, expected_pauses, reply):
    async def main():
        async with DetectionService() as svc:
            svc.script(None, *steps)
            provider = make_provider("hap", svc.base_url)
            vars(provider).update(overrides)
            body = plain_body("x")
            assert await compute(provider, [body]) == [expected_reply(json.loads(body)) if reply is NORMAL else reply]
            assert (len(svc.requests), pauses) == (posts, expected_pauses)

    run(main())


def test_request_line_headers_and_body_text(run):
    async def main():
        async with DetectionService() as svc:
            provider = make_provider("answer_relevance", svc.base_url)
            body = json.dumps({"detectors": {"answer_relevance": {}}, "prompt": "é 😀", "generated_text": "a"})
            await compute(provider, [body])
            (request,) = svc.requests
            assert (request.method, request.path, request.query) == (
                "POST", "/ml/v1/text/detection/generated", {"version": API_VERSION})
            ours = [(k, v) for k, v in request.headers if k in ("Content-Type", "Authorization",
                                                                  "x-tessora-instance-id", "origin")]
            assert ours == [("Content-Type", "application/json"), ("Authorization", f"Bearer {DEFAULT_TOKEN}"),
                            ("x-tessora-instance-id", DEFAULT_INSTANCE_ID), ("origin", "sdk")]
            assert request.body_text == body

    run(main())


def test_the_token_is_asked_for_at_every_attempt(run, pauses):
    async def main():
        async with DetectionService() as svc:
            svc.script(None, Status(503), Status(503))
            authenticator = Authenticator(DEFAULT_TOKEN)
            provider = make_provider("hap", client=client_for(svc.base_url, authenticator=authenticator))
            await compute(provider, [plain_body("x")])
            assert authenticator.calls == 3

    run(main())


def test_a_failing_token_ends_the_request_without_a_post(run, pauses):
    async def main():
        async with DetectionService() as svc:
            authenticator = Authenticator(fail=True)
            provider = make_provider("hap", client=client_for(svc.base_url, authenticator=authenticator))
            assert await compute(provider, [plain_body("x")]) == [error("REQUEST_FAILED", "token request failed")]
            assert (svc.requests, authenticator.calls, pauses) == ([], 1, [])

    run(main())


def test_a_refused_connection_is_not_retried(run, pauses):
    async def main():
        async with DetectionService() as svc:
            closed = svc.base_url
        (reply,) = await compute(make_provider("hap", closed), [plain_body("x")])
        assert reply["error"].code == "REQUEST_FAILED"
        assert reply["error"].message_en.startswith("Cannot connect to host 127.0.0.1:")
        assert pauses == []

    run(main())


def test_a_time_out_gives_a_record_with_the_errors_text(run, short_timeout, pauses):
    async def main():
        async with DetectionService() as svc:
            svc.script(None, Delay(30))
            (reply,) = await compute(make_provider("hap", svc.base_url), [plain_body("x")])
            assert reply["error"].code == "REQUEST_FAILED" and isinstance(reply["error"].message_en, str)
            assert (len(svc.requests), pauses) == (1, [])

    run(main())


def test_all_requests_are_in_flight_together_and_replies_keep_body_order(run):
    async def main():
        async with DetectionService() as svc:
            bodies = [plain_body(str(i)) for i in range(6)]

            class AfterAllArrived(Behaviour):
                async def respond(self, call):
                    await wait_for(lambda: len(svc.requests) == len(bodies))
                    return call.normal()

            # The first two bodies are answered only once every request has reached the server.
            svc.script(lambda b: b["input"] in ("0", "1"), AfterAllArrived(), AfterAllArrived())
            replies = await compute(make_provider("hap", svc.base_url), bodies)
            assert replies == [expected_reply(json.loads(b)) for b in bodies]

    run(main())


@pytest.mark.parametrize("disable_ssl", [False, True], ids=["verified", "not verified"])
def test_tls_verification_follows_the_credentials(run, disable_ssl):
    async def main():
        async with DetectionService(tls=True) as svc:
            provider = make_provider("hap", client=client_for(svc.base_url, disable_ssl=disable_ssl))
            (reply,) = await compute(provider, [plain_body("x")])
            if disable_ssl:
                assert reply == expected_reply(json.loads(plain_body("x"))) and len(svc.requests) == 1
            else:
                assert reply["error"].code == "REQUEST_FAILED" and "certificate" in reply["error"].message_en.lower()
                assert svc.requests == []

    run(main())


def test_no_bodies_still_open_and_close_one_session(run, sessions):
    async def main():
        async with DetectionService() as svc:
            assert await compute(make_provider("hap", svc.base_url), []) == []
            assert len(sessions) == 1 and sessions[0].closed and svc.requests == []

    run(main())


def test_one_session_per_evaluation_closed_when_it_ends(run, sessions):
    async def main():
        async with DetectionService() as svc:
            provider = make_provider("hap", svc.base_url)
            data = table(input_text=[f"text {i}" for i in range(5)])
            first = await provider.evaluate_async(data)
            second = await provider.evaluate_async(data)
            assert first == second and first.total_records == 5
            assert len(sessions) == 2 and all(s.closed for s in sessions) and len(svc.requests) == 10

    run(main())


def test_bodies_must_be_a_list_before_any_coroutine_exists():
    with pytest.raises(TypeError, match=r"^Argument 'api_payloads' has incorrect type \(expected list, got tuple\)$"):
        make_provider()._BrontalProvider__compute_metric((plain_body("x"),))


def test_a_cancelled_request_stands_as_its_exception_among_the_replies(run):
    async def cancelled_request():
        raise asyncio.CancelledError("this one")

    class OneCancelled(brontal.BrontalProvider):
        def send_with_retries(self, payload, session):
            if json.loads(payload)["input"] == "cancel":
                return cancelled_request()
            return super().send_with_retries(payload, session)

    async def main():
        async with DetectionService() as svc:
            provider = make_provider("hap", svc.base_url)
            provider.__class__ = OneCancelled
            ok, cancelled = await compute(provider, [plain_body("ok"), plain_body("cancel")])
            assert ok == expected_reply(json.loads(plain_body("ok")))
            assert isinstance(cancelled, asyncio.CancelledError)

    run(main())


@pytest.mark.parametrize("where", ["request", "pause"])
def test_cancelling_the_evaluation_stays_a_cancellation_and_closes_the_session(run, sessions, held_pauses, where):
    async def main():
        async with DetectionService() as svc:
            svc.script(None, Delay(3600) if where == "request" else Status(503))
            provider = make_provider("hap", svc.base_url)
            task = asyncio.ensure_future(provider.evaluate_async(table(input_text=["x"])))
            await wait_for(lambda: len(svc.requests) == 1 and (where == "request" or held_pauses))
            task.cancel()
            with pytest.raises(asyncio.CancelledError):
                await task
            assert len(sessions) == 1 and sessions[0].closed and len(svc.requests) == 1

    run(main())
