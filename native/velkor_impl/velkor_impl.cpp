// Metric evaluation engine: the entry of every metric evaluation.
//
// Both entries give the metrics a table with record identifiers, queue the missing direct
// dependencies first, run the metrics (one after another, or as coroutines under a concurrency
// limit) with one telemetry event each, and return the non-empty results. Module-level names
// are looked up in the module namespace at each use, so replacing one takes effect at once.
#include <vector>

#include "fqt/fqt.hpp"

namespace velkor {

using fqt::Call;
using fqt::CallArgs;
using fqt::Check;
using fqt::Coro;
using fqt::Iter;
using fqt::Param;
using fqt::Ref;

// Each row pairs an enumerator with the exact Python text. The three `_fn` rows must match the
// names in the function definitions near the end of the file, because `prepare` finds those
// functions by these texts. The last three rows are telemetry keys and a value, not attributes.
#define VELKOR_NAMES(X)                                               \
  X(uuid, "uuid")                                                     \
  X(pd, "pd")                                                         \
  X(APIClient, "APIClient")                                           \
  X(MetricsEvaluationResult, "MetricsEvaluationResult")               \
  X(gather_with_concurrency, "gather_with_concurrency")               \
  X(run_in_event_loop, "run_in_event_loop")                           \
  X(SegmentBatchManager, "SegmentBatchManager")                       \
  X(api_client_cache, "api_client_cache")                             \
  X(validate_data_fn, "__validate_data")                              \
  X(populate_record_id_fn, "__populate_record_id_timestamp")          \
  X(resolve_dependencies_fn, "_resolve_metric_dependencies")          \
  X(uuid4, "uuid4")                                                   \
  X(DataFrame, "DataFrame")                                           \
  X(empty, "empty")                                                   \
  X(columns, "columns")                                               \
  X(to_list, "to_list")                                               \
  X(record_id_field, "record_id_field")                               \
  X(isnull, "isnull")                                                 \
  X(all, "all")                                                       \
  X(name, "name")                                                     \
  X(metric_dependencies, "metric_dependencies")                       \
  X(get_metrics, "get_metrics")                                       \
  X(evaluate, "evaluate")                                             \
  X(evaluate_async, "evaluate_async")                                 \
  X(track_event, "track_event")                                       \
  X(remove, "remove")                                                 \
  X(extend, "extend")                                                 \
  X(data, "data")                                                     \
  X(configuration, "configuration")                                   \
  X(api_client, "api_client")                                         \
  X(metrics_result, "metrics_result")                                 \
  X(metrics, "metrics")                                               \
  X(metric_groups, "metric_groups")                                   \
  X(coros, "coros")                                                   \
  X(max_concurrency, "max_concurrency")                               \
  X(object_type_key, "objectType")                                    \
  X(metric_name_key, "custom.metric_name")                            \
  X(metric_evaluation, "Metric Evaluation")

// Produces `N`, `N_count` and `N_texts` from the one table, so an enumerator always indexes its
// own string.
FQT_NAMES(N, VELKOR_NAMES)

struct State {
  fqt::RuntimeState rt;
  PyObject* names[N_count];
  // The integer 10, used as the concurrency limit when the caller's keyword arguments have no
  // `max_concurrency`.
  PyObject* default_concurrency;
  // The keyword names of the engine's own calls, made once: they never change.
  PyObject* kw_table;                // configuration, data
  // The order inside each of these tuples is a contract with the call sites: `kws` pairs names and
  // values by position. Here the value list must be metrics, then metric_groups.
  PyObject* kw_queue;                // metrics, metric_groups
  // For a metric without dependencies in the synchronous entry; it differs from the next tuple by
  // leaving out `metrics_result`.
  PyObject* kw_metric;               // data, configuration, api_client
  PyObject* kw_metric_with_results;  // data, configuration, metrics_result, api_client
  // The single keyword with which `assemble` builds the final result object.
  PyObject* kw_result;               // metrics_result
  PyObject* kw_gather;               // coros, max_concurrency
};

FQT_MODULE_NAMES(State, N)

constexpr const char* kEmptyData = "The provided data is empty for metrics computation.";

// ---- preparation -------------------------------------------------------------------------

Ref validate_data(const CallArgs& a) {
  const State* s = st(a);
  // Index 1 follows `kTableParams`: configuration is 0, data is 1.
  PyObject* data = a.args[1];
  Ref empty = fqt::getattr(data, nm(s, N::empty));
  // pandas calls a frame empty when either axis has length zero, so a table made from `[{}]`, with
  // one row and no columns, is rejected here too.
  if (fqt::truthy(empty.get())) fqt::raise(PyExc_ValueError, kEmptyData);
  return Ref::borrow(Py_None);
}

// Makes sure the table has a usable record identifier column. New identifiers are written when the
// column is missing or wholly null; one non-null value is enough to leave the column as it is,
// gaps included. The table is changed in place, so a DataFrame passed in by the caller gains the
// column itself.
Ref populate_record_id(const CallArgs& a) {
  const State* s = st(a);
  PyObject* configuration = a.args[0];
  PyObject* data = a.args[1];
  // Reads the attribute afresh at each use instead of keeping the first value, so a computed
  // `record_id_field` is evaluated again for the null check and for the write.
  auto field = [&] { return fqt::getattr(configuration, nm(s, N::record_id_field)); };

  Ref field_name = field();
  Ref columns = fqt::getattr(data, nm(s, N::columns));
  Ref column_names = fqt::call_method(columns.get(), nm(s, N::to_list));
  bool needs_ids = !fqt::contains(column_names.get(), field_name.get());
  // The null check runs only for a column that exists, since indexing a missing one would raise.
  // With values [None, "a", None], `isnull().all()` is false and nothing is generated.
  if (!needs_ids) {
    Ref column = fqt::get_item(data, field().get());
    Ref nulls = fqt::call_method(column.get(), nm(s, N::isnull));
    Ref all_null = fqt::call_method(nulls.get(), nm(s, N::all));
    needs_ids = fqt::truthy(all_null.get());
  }
  if (!needs_ids) return Ref::borrow(Py_None);

  const Py_ssize_t rows = fqt::length(data);
  // The list is made at its full length and its slots are filled by index, one fresh uuid4 per
  // row.
  Ref ids = fqt::new_list(rows);
  for (Py_ssize_t i = 0; i < rows; ++i) {
    Ref uuid = global(s, N::uuid);
    Ref value = fqt::call_method(uuid.get(), nm(s, N::uuid4));
    // `uuid4()` normally gives a UUID object, which is stored as its text; a replacement that
    // already returns a string is kept unchanged.
    if (!PyUnicode_Check(value.get())) value = fqt::str_of(value.get());
    // `PyList_SET_ITEM` takes over the reference, hence `release()`.
    PyList_SET_ITEM(ids.get(), i, value.release());
  }
  // Adds the column if it was missing, or overwrites the all-null one.
  fqt::check_status(PyObject_SetItem(data, field().get(), ids.get()));
  return Ref::borrow(Py_None);
}

// `metric.name in [m.name for m in queue]`: the metric's name first, then the name of every
// queued metric afresh, then the comparisons, each queued name first, as list_contains makes
// them. The names live in `names`, kept by the caller for every test of one call: no list is
// made per test.
bool is_queued(const State* s, PyObject* queue, PyObject* metric, std::vector<Ref>& names) {
  Ref metric_name = fqt::getattr(metric, nm(s, N::name));
  // Empties the vector but keeps its capacity, so later tests in the same call rarely allocate.
  names.clear();
  // The size is read again on each pass because fetching a name can run Python code that changes
  // the queue.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queue); ++i) {
    Ref queued = Ref::borrow(PyList_GET_ITEM(queue, i));  // owned while its read may run Python code
    names.push_back(fqt::getattr(queued.get(), nm(s, N::name)));
  }
  // Comparison starts after every name has been read, so an attribute error on a late entry
  // surfaces even when an early one would have matched.
  for (const Ref& name : names) {
    if (fqt::equal(name.get(), metric_name.get())) return true;
  }
  return false;
}

// Builds the run queue from a copy of `metrics`: missing dependencies go to the front, missing
// group metrics to the end, and both are matched by name. For metrics [A, B] where A depends on C
// and D, C is inserted first and D before it, giving [D, C, A, B]. Duplicates already present in
// `metrics` stay.
Ref resolve_metric_dependencies(const CallArgs& a) {
  const State* s = st(a);
  PyObject* metrics = a.args[0];
  PyObject* metric_groups = a.args[1];
  // The slice end is clamped to the length, so this is a full shallow copy. Without it the inserts
  // would alter the caller's list, or the shared default list.
  Ref queue = fqt::check(PyList_GetSlice(metrics, 0, PY_SSIZE_T_MAX));
  std::vector<Ref> names;
  {
    // Iterates the argument, not the queue, so inserts at the front do not shift the loop, and the
    // dependencies of an inserted metric are not followed.
    Iter it(metrics);
    while (Ref metric = it.next()) {
      Ref deps = fqt::getattr(metric.get(), nm(s, N::metric_dependencies));
      Iter dit(deps.get());
      while (Ref dep = dit.next()) {
        if (!is_queued(s, queue.get(), dep.get(), names)) fqt::check_status(PyList_Insert(queue.get(), 0, dep.get()));
      }
    }
  }
  Iter git(metric_groups);
  while (Ref group = git.next()) {
    Ref group_metrics = fqt::call_method(group.get(), nm(s, N::get_metrics));
    Iter mit(group_metrics.get());
    while (Ref metric = mit.next()) {
      // The test covers the whole queue built so far, so a metric found in two groups is appended
      // once.
      if (!is_queued(s, queue.get(), metric.get(), names)) fqt::list_append(queue.get(), metric.get());
    }
  }
  return queue;
}

// ---- shared steps of both entries ------------------------------------------------------------

Ref default_client(const State* s, PyObject* api_client) {
  // Any falsy client, not just None, falls through to the cached one.
  if (fqt::truthy(api_client)) return Ref::borrow(api_client);
  Ref cached = global(s, N::api_client_cache);
  // The first call that needs a default builds the client with no arguments and stores it in the
  // module namespace; later calls reuse it.
  if (!fqt::truthy(cached.get())) {
    Ref factory = global(s, N::APIClient);
    Ref client = fqt::call(factory.get());
    fqt::set_global(&s->rt, nm(s, N::api_client_cache), client.get());
  }
  return global(s, N::api_client_cache);
}

// Normalises the input to a DataFrame: a dict is one record, a list is a list of records, and
// anything else passes through unconverted.
Ref to_table(const State* s, PyObject* data) {
  Ref table = Ref::borrow(data);
  // The dict is wrapped in a list because pandas reads a bare dict as columns and refuses one made
  // only of scalars. {"q": "x"} becomes [{"q": "x"}], a table with one row.
  if (PyDict_Check(table.get())) {
    Ref rows = fqt::check(PyList_New(1));
    // Moves the reference from `table` into the list; `table` stays without an object until the
    // frame is assigned below.
    PyList_SET_ITEM(rows.get(), 0, table.release());
    Ref pd = global(s, N::pd);
    Ref frame = fqt::getattr(pd.get(), nm(s, N::DataFrame));
    table = fqt::call(frame.get(), {rows.get()});
  }
  if (PyList_Check(table.get())) {
    Ref pd = global(s, N::pd);
    Ref frame = fqt::getattr(pd.get(), nm(s, N::DataFrame));
    table = fqt::call(frame.get(), {table.get()});
  }
  return table;
}

// Validation, record identifiers and the queue; gives the queue.
Ref prepare(const State* s, PyObject* configuration, PyObject* table, PyObject* metrics, PyObject* metric_groups) {
  // Validation comes first, so an empty table raises before any identifier is written or any
  // dependency is resolved.
  for (N step : {N::validate_data_fn, N::populate_record_id_fn}) {
    Ref fn = global(s, step);
    Call().kws(s->kw_table, {configuration, table}).call(fn.get());
  }
  Ref resolve = global(s, N::resolve_dependencies_fn);
  return Call().kws(s->kw_queue, {metrics, metric_groups}).call(resolve.get());
}

// Makes a new dict per metric, for example {"objectType": "Metric Evaluation",
// "custom.metric_name": "m1"} for a metric named m1.
Ref telemetry_event(const State* s, PyObject* metric) {
  Ref event = fqt::new_dict();
  fqt::dict_set(event.get(), nm(s, N::object_type_key), nm(s, N::metric_evaluation));
  Ref metric_name = fqt::getattr(metric, nm(s, N::name));
  fqt::dict_set(event.get(), nm(s, N::metric_name_key), metric_name.get());
  return event;
}

Ref assemble(const State* s, PyObject* results) {
  // Counted first, so that the list is made at its size (no Python code runs in between; the
  // bounds are kept all the same).
  Py_ssize_t count = 0;
  // Adds 1 for each entry that is not None: [r1, None, r2] counts 2, and the loop below fills
  // slots 0 and 1.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(results); ++i) count += PyList_GET_ITEM(results, i) != Py_None;
  Ref kept = fqt::new_list(count);
  for (Py_ssize_t i = 0, k = 0; i < PyList_GET_SIZE(results) && k < count; ++i) {
    PyObject* r = PyList_GET_ITEM(results, i);
    // The new list needs its own reference, since `results` keeps the one it has.
    if (r != Py_None) PyList_SET_ITEM(kept.get(), k++, Py_NewRef(r));
  }
  Ref factory = global(s, N::MetricsEvaluationResult);
  return Call().kws(s->kw_result, {kept.get()}).call(factory.get());
}

// ---- synchronous entry -------------------------------------------------------------------------

Ref evaluate_metrics(const CallArgs& a) {
  const State* s = st(a);
  PyObject* configuration = a.args[0];
  // Argument positions follow `kEntryParams`: configuration 0, data 1, metrics 2, api_client 3,
  // metric_groups 4.
  Ref client = default_client(s, a.args[3]);
  Ref table = to_table(s, a.args[1]);
  Ref all_metrics = prepare(s, configuration, table.get(), a.args[2], a.args[4]);

  // This same list object is handed to each metric with dependencies, so such a metric sees the
  // results gathered so far, None entries included; they are dropped only in `assemble`.
  Ref results = fqt::new_list();
  Ref manager_type = global(s, N::SegmentBatchManager);
  Ref segment_manager = fqt::call(manager_type.get());
  Iter it(all_metrics.get());
  while (Ref metric = it.next()) {
    Ref deps = fqt::getattr(metric.get(), nm(s, N::metric_dependencies));
    Call c;
    c.self(metric.get());
    // `metrics_result` is passed only to a metric that declares dependencies; the others are
    // called without that keyword.
    if (fqt::truthy(deps.get())) {
      c.kws(s->kw_metric_with_results, {table.get(), configuration, results.get(), client.get()});
    } else {
      c.kws(s->kw_metric, {table.get(), configuration, client.get()});
    }
    // The caller's extra keyword arguments are forwarded to each metric. An exception here leaves
    // the loop, so later metrics do not run and no event is sent for this one.
    Ref result = c.kwargs(a.kwargs).call_method(nm(s, N::evaluate));
    fqt::list_append(results.get(), result.get());

    Ref track = fqt::getattr(segment_manager.get(), nm(s, N::track_event));
    Ref event = telemetry_event(s, metric.get());
    Ref runner = global(s, N::run_in_event_loop);
    // The runner receives the bound method and its argument separately, so it makes the call
    // itself.
    fqt::call(runner.get(), {track.get(), event.get()});
  }
  return assemble(s, results.get());
}

// ---- asynchronous entry ------------------------------------------------------------------------

// metric.evaluate_async(data=..., configuration=..., metrics_result=..., api_client=..., **kwargs)
Ref create_metric_coroutine(const State* s, const CallArgs& a, PyObject* metric, PyObject* table, PyObject* results,
                            PyObject* client) {
  // Unlike the synchronous entry, this passes `metrics_result` to every metric. It is the live
  // list, so results appended after this call are visible through it.
  return Call()
      .self(metric)
      .kws(s->kw_metric_with_results, {table, a.args[0], results, client})
      .kwargs(a.kwargs)
      .call_method(nm(s, N::evaluate_async));
}

// Returns the awaitable without awaiting it; the caller has to `co_await` it for the event to go
// through.
Ref track_awaitable(const State* s, PyObject* segment_manager, PyObject* metric) {
  Ref event = telemetry_event(s, metric);
  return fqt::call_method(segment_manager, nm(s, N::track_event), {event.get()});
}

// Works in three phases: start a coroutine for each metric without dependencies, then await what
// each dependent metric needs before creating its coroutine, then gather the rest under the limit.
// If A depends on C and X stands alone, C is awaited first, `futures` becomes [X, A], and the
// results come out as C, X, A. The arguments are taken by value because the frame outlives the
// call.
Coro evaluate_metrics_async(CallArgs a) {
  using fqt::Held;
  using fqt::HeldIter;
  const State* s = st(a);
  // Everything kept across a co_await is held by the frame, so that the GC sees it.
  Held client(a, default_client(s, a.args[3]));
  Held table(a, to_table(s, a.args[1]));
  Held all_metrics(a, prepare(s, a.args[0], table.get(), a.args[2], a.args[4]));

  Held results(a, fqt::new_list());
  // Holds the coroutines still to be gathered; one that is awaited earlier must be taken out.
  Held futures(a, fqt::new_list());
  Held metrics_with_dependencies(a, fqt::new_list());
  // Maps a metric name to its coroutine, for dependencies that have not been awaited yet.
  Held dependency_metric_map(a, fqt::new_dict());
  Held segment_manager(a, fqt::call(global(s, N::SegmentBatchManager).get()));

  {
    HeldIter it(a, all_metrics.get());
    Held coroutine(a);  // the last element of `futures`, recorded after its event
    while (Held metric{a, it.next()}) {
      // Metrics with dependencies are set aside, because their coroutines must be created after
      // those dependencies have delivered.
      if (fqt::truthy(fqt::getattr(metric.get(), nm(s, N::metric_dependencies)).get())) {
        fqt::list_append(metrics_with_dependencies.get(), metric.get());
        continue;
      }
      coroutine = create_metric_coroutine(s, a, metric.get(), table.get(), results.get(), client.get());
      fqt::list_append(futures.get(), coroutine.get());
      co_await track_awaitable(s, segment_manager.get(), metric.get());
      Ref metric_name = fqt::getattr(metric.get(), nm(s, N::name));
      // If two metrics share a name, the later coroutine replaces the earlier in the map, while
      // both remain in `futures`.
      fqt::dict_set(dependency_metric_map.get(), metric_name.get(), coroutine.get());
    }
  }

  segment_manager = fqt::call(global(s, N::SegmentBatchManager).get());
  {
    HeldIter it(a, metrics_with_dependencies.get());
    while (Held metric{a, it.next()}) {
      HeldIter dit(a, fqt::getattr(metric.get(), nm(s, N::metric_dependencies)).get());
      while (Held dep{a, dit.next()}) {
        Held dep_name(a, fqt::getattr(dep.get(), nm(s, N::name)));
        // A name is absent once an earlier dependent has awaited it, which keeps two metrics
        // sharing a dependency from awaiting one coroutine twice. Metrics with dependencies of
        // their own were never entered.
        if (!fqt::contains(dependency_metric_map.get(), dep_name.get())) continue;
        Ref pending = fqt::get_item(dependency_metric_map.get(), dep_name.get());
        Ref result = co_await std::move(pending);
        fqt::list_append(results.get(), result.get());
        // `pending` was moved into the await, so the coroutine is fetched again from the map,
        // which kept it alive meanwhile.
        Ref coroutine = fqt::get_item(dependency_metric_map.get(), dep_name.get());
        fqt::check_status(PyObject_DelItem(dependency_metric_map.get(), dep_name.get()));
        // A coroutine can be awaited only once, so the finished one must leave `futures` before
        // the gather.
        fqt::call_method(futures.get(), nm(s, N::remove), {coroutine.get()});
      }
      fqt::list_append(futures.get(),
                       create_metric_coroutine(s, a, metric.get(), table.get(), results.get(), client.get()).get());
      co_await track_awaitable(s, segment_manager.get(), metric.get());
    }
  }

  // Declared outside the block so that `gather` is released before the suspension; the awaitable
  // itself is moved into the await.
  Ref gathered_awaitable;
  {
    // The limit is read but not removed, so `max_concurrency` also reaches each metric through the
    // forwarded keyword arguments. An explicit None counts as given and does not select the
    // default.
    PyObject* limit = fqt::dict_get(a.kwargs, nm(s, N::max_concurrency));
    Ref gather = global(s, N::gather_with_concurrency);
    gathered_awaitable =
        Call().kws(s->kw_gather, {futures.get(), limit ? limit : s->default_concurrency}).call(gather.get());
  }
  Ref gathered = co_await std::move(gathered_awaitable);
  // Gathered results go after the dependency results that were awaited earlier.
  fqt::call_method(results.get(), nm(s, N::extend), {gathered.get()});
  co_return assemble(s, results.get());
}

// ---- module definition ---------------------------------------------------------------------------

constexpr const char* kConfigurationType = "GenAIConfiguration | AgenticAIConfiguration";

// The order here fixes the indexes used on `a.args` in both entries. The last two parameters are
// the ones that receive defaults in `exec_module`.
const Param kEntryParams[] = {
    {"configuration", kConfigurationType},
    {"data", "pd.DataFrame | dict | list[dict]"},
    {"metrics", "list[GenAIMetric]", Check::list},
    {"api_client", "APIClient"},
    {"metric_groups", "list[MetricGroup]", Check::list},
};
const Param kResolveParams[] = {
    {"metrics", "list[GenAIMetric]", Check::list},
    {"metric_groups", "list[MetricGroup]", Check::list},
};
const Param kTableParams[] = {
    {"configuration", kConfigurationType},
    {"data", "pd.DataFrame"},
};

const fqt::FunctionDef kEvaluateMetrics{
    "_evaluate_metrics", nullptr, nullptr, {kEntryParams, 5, "kwargs", "MetricsEvaluationResult"}, evaluate_metrics};
// The synchronous body slot is null and the coroutine body follows it; the parameters are the same
// as for `_evaluate_metrics`.
const fqt::FunctionDef kEvaluateMetricsAsync{"_evaluate_metrics_async",
                                             nullptr,
                                             nullptr,
                                             {kEntryParams, 5, "kwargs", "MetricsEvaluationResult"},
                                             nullptr,
                                             evaluate_metrics_async};
const fqt::FunctionDef kResolve{
    "_resolve_metric_dependencies",
    nullptr,
    "\n    Helper method to generate the metrics queue based on metrics dependencies and metric groups.\n    ",
    {kResolveParams, 2, nullptr, "list[GenAIMetric]"},
    resolve_metric_dependencies};
// The name must equal the text of `N::populate_record_id_fn`, or the lookup in `prepare` fails.
const fqt::FunctionDef kPopulate{
    "__populate_record_id_timestamp", nullptr, nullptr, {kTableParams, 2}, populate_record_id};
const fqt::FunctionDef kValidate{"__validate_data", nullptr, nullptr, {kTableParams, 2}, validate_data};

// Builds a tuple of default values and takes over one reference per item, so callers must pass
// owned references: `Py_NewRef` for None and `release()` for a fresh list.
Ref defaults(std::initializer_list<PyObject*> items) {
  Ref t = fqt::check(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  for (PyObject* item : items) PyTuple_SET_ITEM(t.get(), i++, item);
  return t;
}

int exec_module(PyObject* module) {
  return fqt::boundary_status([&] {
    State* s = fqt::init_module_state<State>(module, N_texts);
    // The state takes ownership of this integer and of the tuples below, which later calls borrow.
    s->default_concurrency = fqt::new_int(10).release();
    s->kw_table = fqt::new_tuple({nm(s, N::configuration), nm(s, N::data)}).release();
    s->kw_queue = fqt::new_tuple({nm(s, N::metrics), nm(s, N::metric_groups)}).release();
    s->kw_metric = fqt::new_tuple({nm(s, N::data), nm(s, N::configuration), nm(s, N::api_client)}).release();
    s->kw_metric_with_results =
        fqt::new_tuple({nm(s, N::data), nm(s, N::configuration), nm(s, N::metrics_result), nm(s, N::api_client)})
            .release();
    s->kw_result = fqt::new_tuple({nm(s, N::metrics_result)}).release();
    s->kw_gather = fqt::new_tuple({nm(s, N::coros), nm(s, N::max_concurrency)}).release();
    const fqt::RuntimeState* rt = &s->rt;

    fqt::import_module_into(rt, "uuid");
    fqt::import_module_into(rt, "pandas", "pd");
    fqt::import_into(rt, "fexlo_quilbo_tessk.clients.api_client", "APIClient");
    // The engine has no lookup entry for this name; importing it binds it in the module namespace,
    // where the annotation texts refer to it.
    fqt::import_into(rt, "fexlo_quilbo_tessk.config", "AgenticAIConfiguration");
    fqt::import_into(rt, "fexlo_quilbo_tessk.config", "GenAIConfiguration");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.enums", "MetricGroup");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.evaluation_result", "MetricsEvaluationResult");
    fqt::import_into(rt, "fexlo_quilbo_tessk.entities.metric", "GenAIMetric");
    fqt::import_into(rt, "fexlo_quilbo_tessk.utils.async_util", "gather_with_concurrency");
    fqt::import_into(rt, "fexlo_quilbo_tessk.utils.async_util", "run_in_event_loop");
    fqt::import_into(rt, "fexlo_quilbo_tessk.utils.segment_batch_manager", "SegmentBatchManager");
    // The name must exist before the first call, since `default_client` looks it up before it has
    // created anything.
    fqt::set_global(rt, "api_client_cache", Py_None);

    // Each list default is one list made here and shared by every call that omits it.
    fqt::add_function(module, &kEvaluateMetrics, defaults({Py_NewRef(Py_None), fqt::new_list().release()}).get());
    // This entry gets a list of its own, separate from the default of the synchronous entry.
    fqt::add_function(module, &kEvaluateMetricsAsync,
                      defaults({Py_NewRef(Py_None), fqt::new_list().release()}).get());
    fqt::add_function(module, &kResolve, defaults({fqt::new_list().release(), fqt::new_list().release()}).get());
    fqt::add_function(module, &kPopulate);
    fqt::add_function(module, &kValidate);
    return 0;
  });
}

}  // namespace velkor

// Ties the module name to its state type and to `exec_module`, which fills that state and the
// namespace.
FQT_DEFINE_MODULE(velkor_impl, velkor::State, velkor::exec_module)
