"""Hostile but legal input for every native function, method and coroutine function of a module.

Run as a script, in a process of its own, so that a crash is reported instead of ending the test
run: `python hostile.py MODULE --seconds 2 --seed 1 --kinds calls,awaits,reentry`. It finds the native
callables by walking the module's namespace and the classes defined there, then calls them with
wrong counts and types, duplicated and hostile keyword names, values whose attribute reads
mutate what is being iterated, and drives every coroutine it gets with delegates that re-enter;
in half of the cases the module's outside globals are replaced by hostile objects as well.
Any exception is an acceptable outcome except a SystemError (a fault of ours, never of the
caller); the process ends 0 when none was seen. Each case is printed before it runs, so the last
line printed names the case of a crash. FQT_PROBE_DIR locates the probe module `fqt_probe`.
"""

from __future__ import annotations

import argparse
import asyncio
import faulthandler
import gc
import importlib
import inspect
import os
import random
import sys
import time
import types
import warnings

CASE_TIMEOUT = 30  # seconds; a case still running then is reported as hung
MAX_STEPS = 6  # operations driven on one coroutine

failures: list[str] = []
current: dict = {"coro": None, "function": None}
stats = {"calls": 0, "coroutines": 0, "suspended": 0}


# ---- discovery -----------------------------------------------------------------------------------


def is_native_function(obj) -> bool:
    # Our function type is a heap type named like the interpreter's, but not the interpreter's.
    return type(obj).__name__ == "function" and not isinstance(obj, types.FunctionType)


def native_callables(module):
    """(label, function) for every native function reachable from the module's namespace."""
    found, seen = [], set()

    def visit(label, obj, depth):
        if id(obj) in seen or depth > 3:
            return
        seen.add(id(obj))
        if isinstance(obj, (staticmethod, classmethod)):
            visit(label, obj.__func__, depth)
        elif isinstance(obj, property):
            for part in ("fget", "fset", "fdel"):
                visit(f"{label}.{part}", getattr(obj, part), depth)
        elif is_native_function(obj):
            found.append((label, obj))
        elif isinstance(obj, type) and obj.__module__ == module.__name__:
            for name, member in list(vars(obj).items()):
                visit(f"{label}.{name}", member, depth + 1)

    for name, obj in list(vars(module).items()):
        visit(name, obj, 0)
    return found


def load(name):
    if name == "fqt_probe":
        sys.path.insert(0, os.environ["FQT_PROBE_DIR"])
    return importlib.import_module(name)


# ---- hostile values ------------------------------------------------------------------------------


class Boom(Exception):
    pass


class StrSub(str):
    pass


class ListSub(list):
    pass


class Raiser:
    """Fails at every use."""

    def __getattr__(self, name):
        raise Boom(name)

    def __call__(self, *args, **kwargs):
        raise Boom("call")

    def __iter__(self):
        raise Boom("iter")

    def __len__(self):
        raise Boom("len")

    def __getitem__(self, key):
        raise Boom("item")

    def __bool__(self):
        raise Boom("bool")

    def __str__(self):
        raise Boom("str")

    def __eq__(self, other):
        raise Boom("eq")

    def __hash__(self):
        raise Boom("hash")

    def __await__(self):
        raise Boom("await")


class Chameleon:
    """Answers every attribute, call, item, iteration and await with something drawn at random."""

    def __init__(self, rng, depth=0, victim=None, awaits=None):
        # awaits: None (answers are drawn at random), "plain" or "reentrant" (answers are
        # themselves awaitable, with delegates that re-enter or not)
        self._rng, self._depth, self._victim, self._awaits = rng, depth, victim, awaits
        # A bounded nesting, or converting it to an array would walk it for ever.
        self._flat = depth >= (6 if awaits else 3)

    def _pick(self):
        if self._awaits:  # something to await, whatever else it is used as
            return Chameleon(self._rng, self._depth + 1, awaits=self._awaits)
        return value(self._rng, self._depth + 1, self._victim)

    def __getattr__(self, name):
        if name.startswith("__") and name.endswith("__"):
            raise AttributeError(name)
        if self._victim is not None:
            mutate(self._rng, self._victim)
        return self._pick()

    def __call__(self, *args, **kwargs):
        return self._pick()

    def __getitem__(self, key):
        if self._flat:
            raise IndexError(key)
        return self._pick()

    def __setitem__(self, key, item):
        if self._victim is not None:
            mutate(self._rng, self._victim)

    def __contains__(self, item):
        return self._rng.random() < 0.5

    def __iter__(self):
        if self._flat:
            return iter(())
        return iter([self._pick() for _ in range(2 if self._awaits else self._rng.randrange(3))])

    def __len__(self):
        return 0 if self._flat else self._rng.randrange(3)

    def __bool__(self):
        return self._rng.random() < 0.5

    def __str__(self):
        return self._rng.choice(["", "x", "http://127.0.0.1:9/", "{}", "[1, 2]"])

    def __index__(self):
        return self._rng.randrange(-1, 3)

    def __float__(self):
        return self._rng.random()

    def __aenter__(self):
        return self._pick() if self._awaits else Delegate(self._rng, False, result=self)

    def __aexit__(self, *exc_info):
        return Delegate(self._rng, self._awaits == "reentrant", result=self._rng.random() < 0.3)

    def __await__(self):
        result = Chameleon(self._rng, self._depth + 1, awaits=self._awaits) if self._awaits else None
        return Delegate(self._rng, reentrant=self._awaits == "reentrant", result=result).__await__()


def plausible(rng, param, awaits=None):
    """A value of the kind the parameter's annotation names, made of hostile parts."""
    annotation = param.annotation if isinstance(param.annotation, str) else ""
    part = lambda: Chameleon(rng, 1, awaits=awaits)  # noqa: E731
    kinds = [kind for kind in ("list", "dict", "str") if kind in annotation]
    kind = rng.choice(kinds) if kinds else None
    if kind == "list":
        return [part() for _ in range(rng.randrange(1, 4))]
    if kind == "dict":
        return {"input_text": [part()], "record_id": ["r1"], "k": part()}
    if kind == "str":
        return rng.choice(["text", "", "answer_relevance"])
    return part()


def mutate(rng, victim):
    """Changes the list or dict being iterated (or the called function) under the reader."""
    fn = current["function"]
    action = rng.randrange(6)
    if isinstance(victim, list):
        if action == 0:
            victim.clear()
        elif action == 1:
            victim.append(Chameleon(rng, 3))
        elif action == 2 and victim:
            del victim[0]
        elif action == 3:
            victim[:] = [None] * rng.randrange(4)
    elif isinstance(victim, dict):
        if action < 2:
            victim[f"k{rng.randrange(100)}"] = None
        elif action < 4:
            victim.clear()
    if fn is not None and action == 5:
        fn.__defaults__ = None
        fn.__qualname__ = "q" * rng.randrange(1, 80)


def value(rng, depth=0, victim=None):
    """One argument value: ordinary, of a wrong type, failing, or answering everything."""
    choices = [
        lambda: None,
        lambda: 0,
        lambda: -(2**70),
        lambda: 1.5,
        lambda: "text",
        lambda: StrSub("sub"),
        lambda: b"bytes",
        lambda: [],
        lambda: ListSub([1]),
        lambda: {},
        lambda: (),
        lambda: Raiser(),
        lambda: object(),
    ]
    if depth < 3:
        choices += [
            lambda: Chameleon(rng, depth, victim),
            lambda: Chameleon(rng, depth, victim),
            lambda: [Chameleon(rng, depth + 1, victim) for _ in range(rng.randrange(1, 4))],
            lambda: {"input_text": [Chameleon(rng, depth + 1, victim)], "k": Chameleon(rng, depth + 1, victim)},
            lambda: Delegate(rng, reentrant=False),
        ]
    return rng.choice(choices)()


class HostileKey(str):
    """A keyword name whose __hash__/__eq__ raise or replace the called function's attributes."""

    def __new__(cls, text, rng, mode):
        self = super().__new__(cls, text)
        self._rng, self._mode, self._calls, self.armed = rng, mode, 0, False
        return self

    def _act(self):
        if not self.armed:  # not while the caller builds the ** dict
            return
        self._calls += 1
        fn = current["function"]
        if self._mode == "raise":
            raise Boom("hash")
        if fn is not None and self._mode == "defaults":
            fn.__defaults__ = None if self._rng.random() < 0.5 else tuple([None] * 30)
        if fn is not None and self._mode == "qualname":
            fn.__qualname__ = "q" * 50 + str(self._calls)

    def __hash__(self):
        self._act()
        return str.__hash__(self)

    def __eq__(self, other):
        self._act()
        return str.__eq__(self, other)


# ---- delegates that re-enter -----------------------------------------------------------------------


class Delegate:
    """An awaitable whose iterator yields a few times; when reentrant, its throw, close and
    __del__ resume, throw into or close the coroutine awaiting it."""

    def __init__(self, rng, reentrant, result=None):
        self._rng, self._reentrant, self._result = rng, reentrant, result

    def __await__(self):
        if not self._reentrant:
            return self._plain(self._rng.randrange(3))
        return ReentrantIter(self._rng) if self._rng.random() < 0.6 else BareIter(self._rng)

    def _plain(self, suspensions):
        for _ in range(suspensions):
            yield None
        return self._result


def reenter(rng):
    coro = current["coro"]
    if coro is None:
        return
    op = rng.randrange(4)
    try:
        if op == 0:
            coro.send(None)
        elif op == 1:
            coro.throw(Boom("reentered"))
        elif op == 2:
            coro.close()
        else:
            next(coro.__await__())
    except BaseException as exc:
        record(exc, "re-entry")


class ReentrantStop(StopIteration):
    """Its `value` property re-enters the coroutine: the value must be read from the field."""

    def __init__(self, rng, *args):
        super().__init__(*args)
        self._rng = rng

    @property
    def value(self):
        reenter(self._rng)
        return "from property"


def finished(rng):
    """What an awaited iterator raises when it is done."""
    result = rng.choice([None, 1, (1, 2), Boom("as value")])
    return ReentrantStop(rng, result) if rng.random() < 0.4 else StopIteration(result)


class BareIter:
    """An awaited iterator without throw() and close(): both reach the coroutine's own frame."""

    def __init__(self, rng):
        self._rng = rng
        self._left = rng.randrange(1, 4)

    def __iter__(self):
        return self

    def __next__(self):
        if self._rng.random() < 0.3:
            reenter(self._rng)
        if self._left <= 0:
            raise finished(self._rng)
        self._left -= 1
        return None


class ReentrantIter(BareIter):
    """The same with send, throw and close, each of which may re-enter the coroutine."""

    def send(self, value):
        return self.__next__()

    @property
    def throw(self):
        if self._rng.random() < 0.5:
            reenter(self._rng)
        if self._rng.random() < 0.2:
            raise AttributeError("throw")
        return self._throw

    def _throw(self, *args):
        if self._rng.random() < 0.5:
            reenter(self._rng)
        if args and isinstance(args[0], BaseException) and self._rng.random() < 0.5:
            raise args[0]
        if self._rng.random() < 0.2:
            raise ReentrantStop(self._rng, "from throw")
        return self.__next__()

    @property
    def close(self):
        if self._rng.random() < 0.5:
            reenter(self._rng)
        if self._rng.random() < 0.2:
            raise Boom("close lookup")
        return self._close

    def _close(self):
        reenter(self._rng)
        if self._rng.random() < 0.3:
            raise ReentrantStop(self._rng, "from close")

    def __del__(self):
        if self._rng.random() < 0.5:
            reenter(self._rng)


# ---- cases -------------------------------------------------------------------------------------------


def parameters(fn):
    try:
        return [p for p in inspect.signature(fn).parameters.values() if p.kind is p.POSITIONAL_OR_KEYWORD]
    except Exception:
        return []


def case_counts(rng, fn, params):
    n = len(params)
    count = rng.choice([0, max(n - 1, 0), n + 1, n + 5])
    return [value(rng) for _ in range(count)], {}


def case_types(rng, fn, params):
    return [value(rng) if rng.random() < 0.5 else plausible(rng, p) for p in params], {}


def case_keywords(rng, fn, params):
    args = [value(rng) for _ in params]
    names = [p.name for p in params]
    kwargs = {}
    if names and rng.random() < 0.7:
        kwargs[rng.choice(names)] = value(rng)  # given twice
    else:
        args = args[: rng.randrange(len(args) + 1)]
    kwargs["unexpected"] = value(rng)
    return args, kwargs


def case_hostile_keys(rng, fn, params):
    names = [p.name for p in params] + ["extra", "kwargs"]
    args = [value(rng) for _ in params[: rng.randrange(len(params) + 1)]]
    mode = rng.choice(["raise", "defaults", "qualname"])
    kwargs = {HostileKey(rng.choice(names), rng, mode): value(rng) for _ in range(rng.randrange(1, 3))}
    for key in kwargs:
        key.armed = True
    return args, kwargs


def case_mutating(rng, fn, params):
    victim = [] if rng.random() < 0.7 else {}
    items = [Chameleon(rng, 1, victim) for _ in range(rng.randrange(1, 4))]
    if isinstance(victim, list):
        victim.extend(items)
    else:
        victim.update({f"k{i}": item for i, item in enumerate(items)})
    args = [rng.choice([victim, Chameleon(rng, 0, victim), value(rng, 0, victim)]) for _ in params]
    return args, {}


CALL_CASES = [case_counts, case_types, case_keywords, case_hostile_keys, case_mutating]


def case_awaits(rng, fn, params):
    return [plausible(rng, p, awaits="plain") for p in params], {}


def case_reentry(rng, fn, params):
    return [plausible(rng, p, awaits="reentrant") for p in params], {}


def record(exc, where):
    """Fails the run for a SystemError anywhere in the exception's chain. Anything else, a
    cancellation or GeneratorExit thrown in and coming out again included, is a fair outcome."""
    if isinstance(exc, KeyboardInterrupt):
        raise exc
    seen, pending = set(), [exc]
    while pending:
        exc = pending.pop()
        if exc is None or id(exc) in seen:
            continue
        seen.add(id(exc))
        if isinstance(exc, SystemError):
            failures.append(f"{where}: {type(exc).__name__}: {exc}")
            print("FAIL", failures[-1], flush=True)
            return
        pending += [exc.__cause__, exc.__context__, *getattr(exc, "exceptions", ())]


def drive(rng, coro, reentrant, loop):
    """Runs a sequence of send/throw/close/__await__ on the coroutine, or runs it in a loop."""
    current["coro"] = coro
    try:
        if not reentrant and rng.random() < 0.3:
            try:
                loop.run_until_complete(asyncio.wait_for(coro, 5))
            except BaseException as exc:
                record(exc, "loop")
            return
        wrapper = None
        for _ in range(rng.randrange(1, MAX_STEPS)):
            op = rng.randrange(5)
            try:
                if op == 0:
                    coro.send(None)
                    stats["suspended"] += 1
                elif op == 1:
                    thrown = [Boom("thrown"), GeneratorExit(), asyncio.CancelledError(), StopIteration()]
                    coro.throw(rng.choice([*thrown, ReentrantStop(rng, "thrown")]))
                elif op == 2:
                    coro.close()
                elif op == 3:
                    wrapper = wrapper or coro.__await__()
                    next(wrapper)
                else:
                    coro.send(value(rng))
            except StopIteration:
                pass
            except BaseException as exc:
                record(exc, "drive")
        try:
            coro.close()
        except BaseException as exc:
            record(exc, "close")
    finally:
        current["coro"] = None


def outside_names(module):
    """The module's globals that come from outside: what a hostile world may replace."""
    return [
        name
        for name, obj in vars(module).items()
        if not name.startswith("__") and not is_native_function(obj)
        and not (isinstance(obj, type) and obj.__module__ == module.__name__)
    ]


def run_case(rng, label, fn, make, loop, module, outside):
    saved = (fn.__defaults__, fn.__qualname__)
    replaced = {}
    if outside and rng.random() < 0.5:
        # The outside world answers with hostile objects (the modules look globals up at each use).
        for name in rng.sample(outside, rng.randrange(1, len(outside) + 1)):
            replaced[name] = vars(module)[name]
            awaits = {case_awaits: "plain", case_reentry: "reentrant"}.get(make)
            setattr(module, name, Chameleon(rng, 1, awaits=awaits))
    current["function"] = fn
    try:
        params = parameters(fn)
        args, kwargs = make(rng, fn, params)
        print(f"case {label} {make.__name__}", flush=True)
        stats["calls"] += 1
        try:
            result = fn(*args, **kwargs)
        except BaseException as exc:
            record(exc, f"{label} {make.__name__}")
            return
        if inspect.iscoroutine(result) or type(result).__name__ == "coroutine":
            stats["coroutines"] += 1
            drive(rng, result, make is case_reentry, loop)
        del result
    finally:
        current["function"] = None
        fn.__defaults__, fn.__qualname__ = saved
        for name, obj in replaced.items():
            setattr(module, name, obj)


# Exit status for a module that has nothing of the kinds asked for.
NOTHING_TO_FUZZ = 3


def unraisable(info):
    record(info.exc_value, "unraisable")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--kinds", default="calls")
    opts = parser.parse_args()

    warnings.simplefilter("ignore")
    sys.unraisablehook = unraisable
    module = load(opts.module)
    skip = {"throw_cxx", "throw_cxx_async"} if opts.module == "fqt_probe" else set()  # raise SystemError by design
    targets = [(label, fn) for label, fn in native_callables(module) if label not in skip]
    if not targets:
        print(f"no native functions in {opts.module}")
        return 1
    makers = []
    if "calls" in opts.kinds:
        makers += [(fn_label, fn, make) for fn_label, fn in targets for make in CALL_CASES]
    coroutine_functions = [(label, fn) for label, fn in targets if inspect.iscoroutinefunction(fn)]
    if "awaits" in opts.kinds:
        makers += [(label, fn, case_awaits) for label, fn in coroutine_functions]
    if "reentry" in opts.kinds:
        makers += [(label, fn, case_reentry) for label, fn in coroutine_functions]
    print(f"{opts.module}: {len(targets)} native functions, seed {opts.seed}", flush=True)
    if not makers:
        # A module without coroutine functions has no awaits to fuzz.
        print(f"no cases of kinds {opts.kinds} in {opts.module}")
        return NOTHING_TO_FUZZ

    outside = outside_names(module)
    rng = random.Random(opts.seed)
    loop = asyncio.new_event_loop()
    deadline = time.monotonic() + opts.seconds
    cases = 0
    # Every case once, then random ones until the time is up.
    order = list(makers)
    while order or time.monotonic() < deadline:
        label, fn, make = order.pop(0) if order else rng.choice(makers)
        faulthandler.dump_traceback_later(CASE_TIMEOUT, exit=True)
        run_case(rng, label, fn, make, loop, module, outside)
        cases += 1
        if cases % 50 == 0:
            gc.collect()
    faulthandler.cancel_dump_traceback_later()
    gc.collect()
    loop.close()
    print(f"{cases} cases, {stats}, {len(failures)} failures", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
