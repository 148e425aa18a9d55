// Tool-call accuracy content: the tool calls of every record, with JSON text parsed in place,
// and the tool catalog from the configuration.
#include "provider.hpp"

namespace brontal {

using fqt::CallArgs;
using fqt::Iter;
using fqt::Param;
using fqt::Ref;

namespace {

// lambda x: json.loads(x) if isinstance(x, str) else x
Ref parse_if_text(const CallArgs& a) {
  const State* s = st(a);
  PyObject* cell = a.args[0];
  if (PyUnicode_Check(cell)) return json_call(s, N::loads, cell);
  return Ref::borrow(cell);
}

// tool_call["function"]["arguments"] parsed in place when it is text.
void parse_arguments(const State* s, PyObject* tool_call) {
  Ref function = fqt::get_item(tool_call, nm(s, N::function));
  Ref arguments = fqt::get_item(function.get(), nm(s, N::arguments));
  if (!PyUnicode_Check(arguments.get())) return;
  Ref parsed = json_call(s, N::loads, arguments.get());
  fqt::check_status(PyObject_SetItem(function.get(), nm(s, N::arguments), parsed.get()));
}

Ref get_tool_calls_content(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  PyObject* data = a.args[1];
  auto field = [&] { return attr(s, attr(s, self, N::configuration), N::tool_calls_field); };

  Ref tool_calls_content = fqt::new_list();
  if (!fqt::truthy(field().get())) return tool_calls_content;

  // The caller's column is replaced only once every cell has been converted.
  {
    Ref column = fqt::get_item(data, field().get());
    Ref converted = call_on(s, column.get(), N::apply, {s->parse_if_text});
    fqt::check_status(PyObject_SetItem(data, field().get(), converted.get()));
  }

  // The cells in row order; object cells are the very objects the table holds.
  Ref column = fqt::get_item(data, field().get());
  Ref cells = call_on(s, column.get(), N::tolist);
  Iter rows(cells.get());
  while (Ref cell = rows.next()) {
    Ref extractor = global(s, N::ToolCallMetricProvider);
    Ref tool_calls = call_on(s, extractor.get(), N::extract_tool_calls_from_response, {cell.get()});
    Iter calls(tool_calls.get());
    while (Ref tool_call = calls.next()) parse_arguments(s, tool_call.get());
    fqt::list_append(tool_calls_content.get(), tool_calls.get());
  }
  return tool_calls_content;
}

// Every item can be called (an empty list passes); stops at the first that cannot.
bool all_callable(PyObject* tools) {
  Iter it(tools);
  while (Ref tool = it.next()) {
    if (!PyCallable_Check(tool.get())) return false;
  }
  return true;
}

Ref get_tools_catalog_content(const CallArgs& a) {
  const State* s = st(a);
  Ref tools = attr(s, attr(s, a.args[0], N::configuration), N::tools);
  if (!PyList_Check(tools.get()) || !all_callable(tools.get())) return tools;

  Ref schema_maker = global(s, N::ToolCallMetricProvider);
  Ref schemas = call_on(s, schema_maker.get(), N::get_tools_list_schema, {tools.get()});
  Ref catalog = fqt::new_list();
  Iter it(schemas.get());
  while (Ref schema = it.next()) {
    fqt::list_append(catalog.get(), call_on(s, schema.get(), N::model_dump).get());
  }
  return catalog;
}

const Param kDataParams[] = {{"self"}, {"data"}};
const Param kSelfOnly[] = {{"self"}};
const Param kCellParams[] = {{"x"}};

}  // namespace

const fqt::FunctionDef kGetToolCallsContent{"get_tool_calls_content", "BrontalProvider.get_tool_calls_content",
                                            nullptr, {kDataParams, 2}, get_tool_calls_content};
const fqt::FunctionDef kGetToolsCatalogContent{"get_tools_catalog_content",
                                               "BrontalProvider.get_tools_catalog_content", nullptr,
                                               {kSelfOnly, 1}, get_tools_catalog_content};
const fqt::FunctionDef kParseIfText{"<lambda>", "BrontalProvider.get_tool_calls_content.<locals>.<lambda>", nullptr,
                                    {kCellParams, 1}, parse_if_text};

}  // namespace brontal
