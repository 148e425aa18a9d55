// Transport to the detection service: one client session per evaluation, every body posted at
// once, each request retried after a retryable status with a growing pause. A request that
// fails in an ordinary way gives an error record instead of raising; cancellations propagate.
#include <optional>

#include "provider.hpp"

namespace brontal {

using fqt::Call;
using fqt::CallArgs;
using fqt::Check;
using fqt::Coro;
using fqt::Param;
using fqt::PyException;
using fqt::Ref;

namespace {

// {"error": Error(code=code, message_en=message)}
Ref error_record(const State* s, PyObject* code, PyObject* message) {
  Ref factory = global(s, N::Error);
  Ref error = Call().kw(nm(s, N::code), code).kw(nm(s, N::message_en), message).call(factory.get());
  Ref record = fqt::new_dict();
  fqt::dict_set(record.get(), nm(s, N::error), error.get());
  return record;
}

// A final status other than 200: the code is the status, the message the parsed reply as text.
Ref status_record(const State* s, PyObject* status, PyObject* text) {
  Ref code = fqt::str_of(status);
  Ref parsed = json_call(s, N::loads, text);
  Ref message = fqt::str_of(parsed.get());
  return error_record(s, code.get(), message.get());
}

// What an attempt that raised gives back. An error while making it propagates, with the
// attempt's error as its context, as an except clause would show it.
Ref request_failed_record(const State* s, const PyException& failure) {
  return fqt::while_handling(failure, [&] {
    Ref message = fqt::str_of(failure.value());
    return error_record(s, nm(s, N::request_failed), message.get());
  });
}

// The number of attempts: range(self.RETRY_COUNT).
Py_ssize_t attempt_count(const State* s, PyObject* self) {
  Ref count = attr(s, self, N::RETRY_COUNT);
  Ref index = fqt::check(PyNumber_Index(count.get()));
  const Py_ssize_t n = PyLong_AsSsize_t(index.get());
  if (n == -1 && PyErr_Occurred()) fqt::throw_py();
  return n;
}

// status in self.RETRY_AFTER_STATUS_CODES and i < self.RETRY_COUNT - 1
bool worth_retrying(const State* s, PyObject* self, PyObject* status, PyObject* index) {
  Ref retry_codes = attr(s, self, N::RETRY_AFTER_STATUS_CODES);
  if (!fqt::contains(retry_codes.get(), status)) return false;
  Ref count = attr(s, self, N::RETRY_COUNT);
  Ref last = fqt::check(PyNumber_Subtract(count.get(), s->one));
  return fqt::check_status(PyObject_RichCompareBool(index, last.get(), Py_LT)) != 0;
}

// asyncio.sleep(self.BACK_OFF_FACTOR * 2 ** i)
Ref back_off_pause(const State* s, PyObject* self, PyObject* index) {
  Ref asyncio = global(s, N::asyncio);
  Ref sleep = attr(s, asyncio, N::sleep);
  Ref factor = attr(s, self, N::BACK_OFF_FACTOR);
  Ref power = fqt::check(PyNumber_Power(s->two, index, Py_None));
  Ref delay = fqt::check(PyNumber_Multiply(factor.get(), power.get()));
  return fqt::call(sleep.get(), {delay.get()});
}

Ref get_headers(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  Ref headers = fqt::new_dict();
  fqt::dict_set(headers.get(), nm(s, N::content_type_header), nm(s, N::application_json));
  Ref token_of = global(s, N::get_authenticator_token);
  Ref authenticator = attr(s, attr(s, self, N::vdl_client), N::authenticator);
  Ref token = fqt::call(token_of.get(), {authenticator.get()});
  Ref token_text = fqt::check(PyObject_Format(token.get(), nullptr));
  Ref bearer = fqt::check(PyUnicode_Concat(nm(s, N::bearer), token_text.get()));
  fqt::dict_set(headers.get(), nm(s, N::authorization_header), bearer.get());
  Ref instance_id = attr(s, self, N::service_instance_id);
  fqt::dict_set(headers.get(), nm(s, N::instance_header), instance_id.get());
  fqt::dict_set(headers.get(), nm(s, N::origin_header), nm(s, N::sdk));
  return headers;
}

Coro send_with_retries(CallArgs a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  PyObject* payload = a.args[1];
  PyObject* session = a.args[2];

  const Py_ssize_t attempts = attempt_count(s, self);
  for (Py_ssize_t i = 0; i < attempts; ++i) {
    // Held: kept across the co_awaits below, where the GC must see them.
    fqt::Held index(a, fqt::check(PyLong_FromSsize_t(i)));
    fqt::Held reply(a);  // stays empty when the attempt asks for another one
    std::optional<PyException> failure;
    try {
      Ref request;
      {
        Ref url = attr(s, self, N::base_url);
        Ref headers = call_on(s, self, N::get_headers_fn);
        Ref verify = attr(s, self, N::verify);
        request = Call()
                      .self(session)
                      .kw(nm(s, N::url), url.get())
                      .kw(nm(s, N::headers), headers.get())
                      .kw(nm(s, N::data), payload)
                      .kw(nm(s, N::ssl), verify.get())
                      .call_method(nm(s, N::post));
      }

      // async with session.post(...) as response: the response is released on every way out.
      fqt::AsyncWith response_context(a, request.get());
      request.reset();  // as in the statement, only the bound exit keeps it from here on
      fqt::Held response(a, co_await response_context.enter());
      try {
        fqt::Held status(a, attr(s, response.get(), N::status));
        fqt::Held text(a, co_await call_on(s, response.get(), N::text));
        if (fqt::equal(status.get(), s->status_ok)) {
          reply = json_call(s, N::loads, text.get());
        } else if (worth_retrying(s, self, status.get(), index.get())) {
          co_await back_off_pause(s, self, index.get());
        } else {
          reply = status_record(s, status.get(), text.get());
        }
      } catch (...) {
        response_context.fail();
      }
      Ref exited = co_await response_context.exit();
      response_context.finish(exited);
    } catch (...) {
      failure = fqt::capture_current();
    }
    if (failure) {
      // Only what `except Exception` catches becomes a record.
      if (!failure->is_ordinary()) throw std::move(*failure);
      co_return request_failed_record(s, *failure);
    }
    if (reply) co_return reply.take();
  }
  co_return Ref::borrow(Py_None);
}

Coro compute_metric(CallArgs a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  PyObject* api_payloads = a.args[1];

  // async with aiohttp.ClientSession() as session (held by the frame across the co_awaits)
  fqt::AsyncWith session_context(
      a, fqt::call(attr(s, global(s, N::aiohttp).get(), N::ClientSession).get()).get());
  fqt::Held session(a, co_await session_context.enter());

  fqt::Held responses(a);
  try {
    // asyncio.gather(*requests, return_exceptions=True): all in flight at once, replies in body order.
    Ref gathering;
    {
      Ref requests = fqt::new_list();
      fqt::Iter it(api_payloads);
      while (Ref payload = it.next()) {
        Ref request = call_on(s, self, N::send_with_retries, {payload.get(), session.get()});
        fqt::list_append(requests.get(), request.get());
      }
      Ref asyncio = global(s, N::asyncio);
      Ref gather = attr(s, asyncio, N::gather);
      Call call;
      const Py_ssize_t n = PyList_GET_SIZE(requests.get());
      for (Py_ssize_t i = 0; i < n; ++i) call.arg(PyList_GET_ITEM(requests.get(), i));
      gathering = call.kw(nm(s, N::return_exceptions), Py_True).call(gather.get());
    }
    responses = co_await std::move(gathering);
  } catch (...) {
    session_context.fail();
  }
  Ref exited = co_await session_context.exit();
  session_context.finish(exited);
  if (!responses) {
    // Only a session whose exit swallowed an error gets here, as `return responses` would fail.
    fqt::raise(PyExc_UnboundLocalError,
               "cannot access local variable 'responses' where it is not associated with a value");
  }
  co_return responses.take();
}

const Param kSelfOnly[] = {{"self"}};
const Param kSendParams[] = {{"self"}, {"payload"}, {"session"}};
const Param kComputeParams[] = {{"self"}, {"api_payloads", "list", Check::list}};

}  // namespace

const fqt::FunctionDef kGetHeaders{"__get_headers", "BrontalProvider.__get_headers", nullptr, {kSelfOnly, 1},
                                   get_headers};
const fqt::FunctionDef kSendWithRetries{
    "send_with_retries",
    "BrontalProvider.send_with_retries",
    "\n        Asynchronously calls the detections API with retries and returns the responses.\n"
    "        Returns an error if all retries fail or an exception is caught.\n        ",
    {kSendParams, 3},
    nullptr,
    send_with_retries};
const fqt::FunctionDef kComputeMetric{"__compute_metric", "BrontalProvider.__compute_metric", nullptr,
                                      {kComputeParams, 2}, nullptr, compute_metric};

}  // namespace brontal
