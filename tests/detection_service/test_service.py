"""The local detection service, driven over real HTTP with a plain aiohttp client.

Every test runs once on asyncio and once on uvloop through the `run` fixture.
"""

from __future__ import annotations

import asyncio
import json
import os
import ssl
import threading

import aiohttp
import pytest

from quilbo_detection_service import (
    API_VERSION,
    DEFAULT_INSTANCE_ID,
    DEFAULT_TOKEN,
    PATHS,
    Delay,
    DetectionService,
    Detections,
    Drop,
    JsonValue,
    NotJson,
    Score,
    Status,
    ThreadedDetectionService,
    expected_reply,
    expected_score,
)

DETECT = "/ml/v1/text/detection"
GENERATED = DETECT + "/generated"
CONTEXT = DETECT + "/context"
CHAT = DETECT + "/chat"

GOOD_HEADERS = {
    "Content-Type": "application/json",
    "Authorization": f"Bearer {DEFAULT_TOKEN}",
    "x-tessora-instance-id": DEFAULT_INSTANCE_ID,
    "origin": "sdk",
}

BODIES = {
    DETECT: {"detectors": {"hap": {"threshold": 0.5}}, "input": "hello"},
    GENERATED: {"detectors": {"answer_relevance": {}}, "prompt": "q?", "generated_text": "a."},
    CONTEXT: {
        "detectors": {"context_relevance": {}},
        "input": "what colour?",
        "context_type": "docs",
        "context": ["the sky is blue", "grass is green"],
    },
    CHAT: {
        "detectors": {"function_call": {}},
        "messages": [
            {"content": "weather in Oslo?", "role": "user"},
            {
                "tool_calls": [
                    {
                        "id": "c1",
                        "type": "function",
                        "function": {"name": "weather", "arguments": '{"city": "Oslo"}'},
                    }
                ],
                "role": "assistant",
            },
        ],
        "tools": [{"type": "function", "function": {"name": "weather", "parameters": {}}}],
    },
}


# -- helpers ----------------------------------------------------------------


def url(base, path=DETECT, version=API_VERSION):
    return base + path + ("" if version is None else f"?version={version}")


async def post(session, base, path=DETECT, body=None, headers=None, version=API_VERSION, **kw):
    """POST and return (status, content type, text)."""
    data = body if isinstance(body, (str, bytes)) else json.dumps(BODIES[path] if body is None else body)
    async with session.post(
        url(base, path, version), data=data, headers=GOOD_HEADERS if headers is None else headers, **kw
    ) as response:
        return response.status, response.headers.get("Content-Type"), await response.text()


def without(name):
    return {k: v for k, v in GOOD_HEADERS.items() if k != name}


def replaced(name, value):
    return {**GOOD_HEADERS, name: value}


# -- rejections ---------------------------------------------------------------

REJECTIONS = [
    ("no auth", without("Authorization"), API_VERSION, 401),
    ("wrong token", replaced("Authorization", "Bearer nope"), API_VERSION, 401),
    ("bare token", replaced("Authorization", DEFAULT_TOKEN), API_VERSION, 401),
    ("basic scheme", replaced("Authorization", f"Basic {DEFAULT_TOKEN}"), API_VERSION, 401),
    ("auth before instance", {**without("x-tessora-instance-id"), "Authorization": "Bearer x"}, API_VERSION, 401),
    ("no instance", without("x-tessora-instance-id"), API_VERSION, 403),
    ("wrong instance", replaced("x-tessora-instance-id", "other"), API_VERSION, 403),
    ("no version", GOOD_HEADERS, None, 400),
    ("other version", GOOD_HEADERS, "2024-01-01", 400),
    ("empty version", GOOD_HEADERS, "", 400),
    ("doubled version", GOOD_HEADERS, f"{API_VERSION}&version={API_VERSION}", 400),
]


@pytest.mark.parametrize(
    "headers, version, status", [r[1:] for r in REJECTIONS], ids=[r[0] for r in REJECTIONS]
)
def test_credentials_and_version_are_checked(run, headers, version, status):
    async def main():
        async with DetectionService() as svc, aiohttp.ClientSession() as session:
            got, content_type, text = await post(session, svc.base_url, headers=headers, version=version)
            assert (got, content_type) == (status, "application/json")
            reply = json.loads(text)
            assert isinstance(reply.get("message"), str) and reply["message"]
            assert "error" not in reply
            assert len(svc.requests) == 1  # rejected requests are still recorded

    run(main())


def test_custom_credentials_replace_the_defaults(run):
    async def main():
        async with DetectionService(token="t2", instance_id="i2") as svc, aiohttp.ClientSession() as session:
            assert (await post(session, svc.base_url))[0] == 401
            headers = {**GOOD_HEADERS, "Authorization": "Bearer t2", "x-tessora-instance-id": "i2"}
            assert (await post(session, svc.base_url, headers=headers))[0] == 200

    run(main())


BAD_BODIES = [
    ("not json", DETECT, "{not json", 400),
    ("empty", DETECT, "", 400),
    ("bad utf-8", DETECT, b"\xff\xfe{}", 400),
    ("array", DETECT, "[]", 400),
    ("no detectors", DETECT, json.dumps({"input": "x"}), 400),
    ("detectors not object", DETECT, json.dumps({"detectors": ["hap"], "input": "x"}), 400),
    ("input not text", DETECT, json.dumps({"detectors": {}, "input": 3}), 400),
    ("no generated_text", GENERATED, json.dumps({"detectors": {}, "prompt": "p"}), 400),
    ("context not list", CONTEXT, json.dumps({**BODIES[CONTEXT], "context": "doc"}), 400),
    ("no context_type", CONTEXT, json.dumps({k: v for k, v in BODIES[CONTEXT].items() if k != "context_type"}), 400),
    ("messages not list", CHAT, json.dumps({**BODIES[CHAT], "messages": {}}), 400),
    ("tools not list", CHAT, json.dumps({**BODIES[CHAT], "tools": "weather"}), 400),
]


@pytest.mark.parametrize("path, data, status", [b[1:] for b in BAD_BODIES], ids=[b[0] for b in BAD_BODIES])
def test_malformed_bodies_are_rejected(run, path, data, status):
    async def main():
        async with DetectionService() as svc, aiohttp.ClientSession() as session:
            svc.script(None, Status(299))  # scripts only see well-formed requests
            got, content_type, text = await post(session, svc.base_url, path=path, body=data)
            assert (got, content_type) == (status, "application/json")
            assert "message" in json.loads(text)
            assert svc.requests[0].body_text == (data.decode("utf-8", "replace") if isinstance(data, bytes) else data)

    run(main())


def test_unknown_path_and_wrong_method(run):
    async def main():
        async with DetectionService() as svc, aiohttp.ClientSession() as session:
            status, _, text = await post(session, svc.base_url, path="/ml/v1/text/detection/other", body="{}")
            assert status == 404 and "message" in json.loads(text)
            async with session.get(url(svc.base_url), headers=GOOD_HEADERS) as response:
                assert response.status == 405
                assert response.headers["Allow"] == "POST"
                assert "message" in await response.json()

    run(main())


# -- normal replies -------------------------------------------------------------


@pytest.mark.parametrize("path", PATHS)
def test_every_path_replies_with_the_shared_deterministic_score(run, path):
    async def main():
        async with DetectionService() as svc, aiohttp.ClientSession() as session:
            first = await post(session, svc.base_url, path=path)
            again = await post(session, svc.base_url, path=path)
            assert first == again
            status, content_type, text = first
            assert (status, content_type) == (200, "application/json")
            name = next(iter(BODIES[path]["detectors"]))
            assert json.loads(text) == {
                "detections": [{"detection_type": name, "score": expected_score(BODIES[path])}]
            }

    run(main())


def test_chat_tools_may_be_null(run):
    async def main():
        async with DetectionService() as svc, aiohttp.ClientSession() as session:
            body = {**BODIES[CHAT], "tools": None}
            status, _, text = await post(session, svc.base_url, path=CHAT, body=body)
            assert status == 200
            assert json.loads(text) == expected_reply(body)

    run(main())


def test_one_detection_per_detector_in_request_order(run):
    async def main():
        body = {"detectors": {"zeta": {}, "alpha": {"threshold": 0.1}}, "input": "x"}
        async with DetectionService() as svc, aiohttp.ClientSession() as session:
            _, _, text = await post(session, svc.base_url, body=body)
            detections = json.loads(text)["detections"]
            assert [d["detection_type"] for d in detections] == ["zeta", "alpha"]
            assert {d["score"] for d in detections} == {expected_score(body)}

    run(main())


def test_non_finite_numbers_from_python_json_are_accepted(run):
    async def main():
        body = {"detectors": {"hap": {"threshold": float("nan"), "cap": float("inf")}}, "input": "x"}
        data = json.dumps(body)
        assert "NaN" in data and "Infinity" in data
        async with DetectionService() as svc, aiohttp.ClientSession() as session:
            status, _, text = await post(session, svc.base_url, body=data)
            assert status == 200
            assert json.loads(text)["detections"][0]["score"] == expected_score(body)

    run(main())


def test_expected_score_contract():
    bodies = [BODIES[p] for p in PATHS] + [{"detectors": {}, "input": s} for s in ("", "a", "b", "ä", "x" * 10_000)]
    scores = [expected_score(b) for b in bodies]
    assert all(0 <= s < 1 and round(s, 6) == s for s in scores)
    assert len(set(scores)) == len(scores)  # distinct inputs give distinct scores here
    reordered = {"input": "hello", "detectors": {"hap": {"threshold": 0.5}}}
    assert expected_score(reordered) == expected_score(BODIES[DETECT])


# -- what gets recorded ---------------------------------------------------------


def test_requests_are_recorded_as_received(run):
    async def main():
        async with DetectionService() as svc, aiohttp.ClientSession() as session:
            data = json.dumps(BODIES[GENERATED])
            await post(session, svc.base_url, path=GENERATED, body=data)
            await post(session, svc.base_url, path=CHAT, version="other")
            first, second = svc.requests
            assert (first.method, first.path, first.query) == ("POST", GENERATED, {"version": API_VERSION})
            assert first.body_text == data and first.body == BODIES[GENERATED]
            ours = [(k, v) for k, v in first.headers if k in GOOD_HEADERS]
            assert ours == list(GOOD_HEADERS.items())  # names keep their case and order
            assert first.header("AUTHORIZATION") == GOOD_HEADERS["Authorization"]
            assert (second.path, second.query) == (CHAT, {"version": "other"})
            svc.clear_requests()
            assert svc.requests == []

    run(main())


# -- scripting ------------------------------------------------------------------


def test_scripted_steps_are_consumed_in_order_then_normal_replies_resume(run):
    async def main():
        async with DetectionService() as svc, aiohttp.ClientSession() as session:
            script = svc.script(None, Status(503), Status(503), Status(200, json_body={"detections": []}))
            seen = [await post(session, svc.base_url) for _ in range(4)]
            assert [s[0] for s in seen] == [503, 503, 200, 200]
            assert json.loads(seen[0][2]) == {"message": "Service Unavailable"}
            assert json.loads(seen[2][2]) == {"detections": []}
            assert json.loads(seen[3][2]) == expected_reply(BODIES[DETECT])
            assert (script.used, script.remaining) == (3, 0)

    run(main())


def test_predicates_choose_the_script_and_the_first_live_match_wins(run):
    async def main():
        def body(text):
            return {"detectors": {"hap": {}}, "input": text}

        async with DetectionService() as svc, aiohttp.ClientSession() as session:
            svc.script(lambda b: b.get("input") == "b", Status(500))
            svc.script(lambda b: b.get("input") == "b", Status(502), Status(504))
            svc.script(None, Status(418))
            order = ["a", "b", "b", "a", "b", "a", "b"]
            statuses = [(await post(session, svc.base_url, body=body(t)))[0] for t in order]
            assert statuses == [418, 500, 502, 200, 504, 200, 200]

    run(main())


def test_clear_scripts_and_bad_steps(run):
    async def main():
        async with DetectionService() as svc, aiohttp.ClientSession() as session:
            svc.script(None, Status(503))
            svc.clear_scripts()
            assert (await post(session, svc.base_url))[0] == 200
            with pytest.raises(TypeError):
                svc.script(None, 503)
            with pytest.raises(TypeError):
                svc.script("input", Status(503))

    run(main())


def test_a_raising_predicate_surfaces_as_500(run):
    async def main():
        async with DetectionService() as svc, aiohttp.ClientSession() as session:
            svc.script(lambda b: b["missing"], Status(503))
            status, _, text = await post(session, svc.base_url)
            assert status == 500 and "missing" in json.loads(text)["message"]

    run(main())


BEHAVIOURS = [
    ("status text", Status(502, text="upstream gone", content_type="text/plain"), 502, "text/plain", "upstream gone"),
    ("status json", Status(429, json_body={"message": "slow down", "code": 7}), 429, "application/json",
     '{"message": "slow down", "code": 7}'),
    ("json null", JsonValue(None), 200, "application/json", "null"),
    ("json list", JsonValue([1, "two"], status=202), 202, "application/json", '[1, "two"]'),
    ("html 404", NotJson("<html>nope</html>", status=404), 404, "text/html", "<html>nope</html>"),
    ("html default", NotJson(), 200, "text/html", None),
    ("score", Score(0.25), 200, "application/json",
     '{"detections": [{"detection_type": "hap", "score": 0.25}]}'),
    ("score nan", Score(float("nan")), 200, "application/json",
     '{"detections": [{"detection_type": "hap", "score": NaN}]}'),
    ("no detections", Detections([]), 200, "application/json", '{"detections": []}'),
    ("two detections", Detections([{"detection_type": "a", "score": 0.1}, {"detection_type": "b", "score": 0.9}]),
     200, "application/json",
     '{"detections": [{"detection_type": "a", "score": 0.1}, {"detection_type": "b", "score": 0.9}]}'),
    ("delayed status", Delay(0, then=Status(503)), 503, "application/json", '{"message": "Service Unavailable"}'),
]


@pytest.mark.parametrize(
    "behaviour, status, content_type, text", [b[1:] for b in BEHAVIOURS], ids=[b[0] for b in BEHAVIOURS]
)
def test_behaviours_reply_exactly(run, behaviour, status, content_type, text):
    async def main():
        async with DetectionService() as svc, aiohttp.ClientSession() as session:
            svc.script(None, behaviour)
            got = await post(session, svc.base_url, body={"detectors": {"hap": {}}, "input": "x"})
            assert got[:2] == (status, content_type)
            if text is None:
                with pytest.raises(ValueError):
                    json.loads(got[2])
            else:
                assert got[2] == text

    run(main())


def test_drop_disconnects_and_the_next_request_uses_a_new_connection(run):
    async def main():
        async with DetectionService() as svc, aiohttp.ClientSession() as session:
            svc.script(None, Drop(), Delay(0, then=Drop()))
            for _ in range(2):
                with pytest.raises(aiohttp.ClientConnectionError):
                    await post(session, svc.base_url)
            assert (await post(session, svc.base_url))[0] == 200
            assert svc.connections_opened == 3
            assert len(svc.requests) == 3

    run(main())


async def _wait_for_requests(svc, count):
    while len(svc.requests) < count:
        await asyncio.sleep(0.001)


def test_a_delayed_reply_is_overtaken_by_a_later_request(run):
    async def main():
        finished = []

        async def send(session, base, text):
            status = (await post(session, base, body={"detectors": {}, "input": text}))[0]
            finished.append((text, status))

        async with DetectionService() as svc, aiohttp.ClientSession() as session:
            svc.script(lambda b: b["input"] == "slow", Delay(0.5, then=Status(201)))
            slow = asyncio.ensure_future(send(session, svc.base_url, "slow"))
            await _wait_for_requests(svc, 1)  # slow is now parked on the server
            await send(session, svc.base_url, "fast")
            assert not slow.done()
            await slow
            assert finished == [("fast", 200), ("slow", 201)]

    run(main())


def test_stop_drops_a_pending_delay_instead_of_waiting_it_out(run):
    async def main():
        svc = DetectionService()
        await svc.start()
        svc.script(None, Delay(3600))
        async with aiohttp.ClientSession() as session:
            pending = asyncio.ensure_future(post(session, svc.base_url))
            await _wait_for_requests(svc, 1)
            await svc.stop()
            with pytest.raises(aiohttp.ClientConnectionError):
                await pending

    run(main())


# -- connections ----------------------------------------------------------------


@pytest.mark.parametrize("force_close, expected", [(False, 1), (True, 3)], ids=["keep-alive", "close"])
def test_connections_are_counted_per_tcp_connection(run, force_close, expected):
    async def main():
        async with DetectionService() as svc:
            connector = aiohttp.TCPConnector(force_close=force_close)
            async with aiohttp.ClientSession(connector=connector) as session:
                for _ in range(3):
                    assert (await post(session, svc.base_url))[0] == 200
            assert svc.connections_opened == expected
            assert len(svc.requests) == 3

    run(main())


# -- TLS ------------------------------------------------------------------------


def test_tls_is_refused_when_verified_against_system_roots_and_accepted_otherwise(run):
    async def main():
        async with DetectionService(tls=True) as svc, aiohttp.ClientSession() as session:
            assert svc.base_url.startswith("https://127.0.0.1:")
            with pytest.raises(aiohttp.ClientConnectorCertificateError):
                await post(session, svc.base_url)
            assert (await post(session, svc.base_url, ssl=False))[0] == 200
            trusting = ssl.create_default_context(cafile=svc.ca_file)  # also checks the IP SAN
            assert (await post(session, svc.base_url, ssl=trusting))[0] == 200
            assert len(svc.requests) == 2  # the refused handshake never became a request
            ca_file = svc.ca_file
        assert not os.path.exists(ca_file)

    run(main())


def test_plain_http_has_no_ca_file(run):
    async def main():
        async with DetectionService() as svc:
            assert svc.base_url.startswith("http://127.0.0.1:") and svc.ca_file is None

    run(main())


# -- lifecycle --------------------------------------------------------------------


def test_lifecycle_errors_and_closed_port(run):
    async def main():
        svc = DetectionService()
        with pytest.raises(RuntimeError):
            svc.base_url
        await svc.stop()  # stopping an unstarted service is harmless
        base = await svc.start()
        with pytest.raises(RuntimeError):
            await svc.start()
        await svc.stop()
        await svc.stop()
        with pytest.raises(RuntimeError):
            svc.base_url
        async with aiohttp.ClientSession() as session:
            with pytest.raises(aiohttp.ClientConnectorError):
                await post(session, base)

    run(main())


# -- threaded -------------------------------------------------------------------


def test_threaded_service_serves_a_caller_running_its_own_loops(run, loop_factory):
    with ThreadedDetectionService(loop_factory=loop_factory) as svc:
        svc.script(None, Status(503), Delay(0.01, then=JsonValue(None)))

        async def client():
            async with aiohttp.ClientSession() as session:
                return [await post(session, svc.base_url) for _ in range(3)]

        # Like the synchronous entry: a new loop per call in this thread.
        first = run(client())
        second = run(client())
        assert [s[0] for s in first] == [503, 200, 200]
        assert first[1][2] == "null"
        assert [json.loads(s[2]) for s in second] == [expected_reply(BODIES[DETECT])] * 3
        assert svc.connections_opened == 2 and len(svc.requests) == 6
        thread = next(t for t in threading.enumerate() if t.name == "detection-service")
    assert not thread.is_alive()
    svc.stop()  # second stop is harmless


def test_threaded_scripting_from_many_threads_hands_out_each_step_once(run):
    with ThreadedDetectionService() as svc:
        steps = [Status(500 + i) for i in range(20)]
        adders = [threading.Thread(target=svc.script, args=(None, step)) for step in steps]
        for t in adders:
            t.start()
        for t in adders:
            t.join()

        async def client():
            async with aiohttp.ClientSession() as session:
                return await asyncio.gather(*(post(session, svc.base_url) for _ in range(25)))

        statuses = sorted(s[0] for s in run(client()))
        assert statuses == [200] * 5 + list(range(500, 520))
