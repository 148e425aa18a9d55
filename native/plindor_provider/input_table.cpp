// The library's input table: the configured columns of the caller's table copied, by position,
// under the names the library expects, plus "record_id". The caller's table is only read.
#include "provider.hpp"

namespace plindor {

using fqt::CallArgs;
using fqt::Param;
using fqt::Ref;

namespace {

// data[column].tolist(): the cells in row order, whatever labels the rows carry.
Ref column_cells(const State* s, PyObject* data, PyObject* column) {
  Ref series = fqt::get_item(data, column);
  return call_on(s, series.get(), N::tolist);
}

// all(name in columns for name in names); an empty list passes.
bool all_present(PyObject* names, PyObject* columns) {
  fqt::Iter it(names);
  while (Ref name = it.next()) {
    if (!fqt::contains(columns, name.get())) return false;
  }
  return true;
}

// One list per row holding that row's cells of `names`, in the order of `names`.
Ref zipped_rows(const State* s, PyObject* data, PyObject* names) {
  Ref per_column = fqt::new_list();
  {
    fqt::Iter it(names);
    while (Ref name = it.next()) fqt::list_append(per_column.get(), column_cells(s, data, name.get()).get());
  }
  const Py_ssize_t width = PyList_GET_SIZE(per_column.get());
  if (width == 0) return fqt::new_list();  // an iterable that yields less than its length says
  const Py_ssize_t rows = fqt::length(PyList_GET_ITEM(per_column.get(), 0));
  Ref out = fqt::new_list(rows);
  for (Py_ssize_t r = 0; r < rows; ++r) {
    Ref row = fqt::new_list(width);
    for (Py_ssize_t c = 0; c < width; ++c) {
      PyObject* cells = PyList_GET_ITEM(per_column.get(), c);  // exact lists from tolist are not assumed
      PyList_SET_ITEM(row.get(), c, fqt::get_index(cells, r).release());
    }
    PyList_SET_ITEM(out.get(), r, row.release());
  }
  return out;
}

// Each cell of the one named column through transform_str_to_list.
Ref transformed_cells(const State* s, PyObject* data, PyObject* name) {
  Ref cells = column_cells(s, data, name);
  Ref transform = global(s, N::transform_str_to_list);
  Ref out = fqt::new_list();
  fqt::Iter it(cells.get());
  while (Ref cell = it.next()) fqt::list_append(out.get(), fqt::call(transform.get(), {cell.get()}).get());
  return out;
}

// The contexts or ground-truths column, when every configured name is present and there is one.
void add_list_column(const State* s, PyObject* table, PyObject* data, PyObject* columns, PyObject* names,
                     PyObject* target) {
  if (!all_present(names, columns)) return;
  const Py_ssize_t count = fqt::length(names);
  if (count >= 2) {
    fqt::check_status(PyObject_SetItem(table, target, zipped_rows(s, data, names).get()));
  } else if (count == 1) {
    Ref name = fqt::get_index(names, 0);
    fqt::check_status(PyObject_SetItem(table, target, transformed_cells(s, data, name.get()).get()));
  }
}

Ref pre_process_data(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  PyObject* data = a.args[1];

  // Column name -> cells; a name filled twice keeps its first place and takes the later cells,
  // as assigning a table column twice does. Made into one table at the end.
  Ref table = fqt::new_dict();
  Ref columns = call_on(s, attr(s, data, N::columns).get(), N::tolist);
  Ref configuration = attr(s, self, N::configuration);
  Ref mapping = attr(s, self, N::column_mapping);

  Ref input_fields = attr(s, configuration, N::input_fields);
  Ref question = fqt::get_item(input_fields.get(), s->zero);
  if (fqt::contains(columns.get(), question.get())) {
    fqt::check_status(PyObject_SetItem(table.get(), attr(s, mapping, N::question).get(),
                                       column_cells(s, data, question.get()).get()));
  }

  Ref output_fields = attr(s, configuration, N::output_fields);
  if (all_present(output_fields.get(), columns.get())) {
    Ref answer = fqt::get_item(output_fields.get(), s->zero);
    fqt::check_status(PyObject_SetItem(table.get(), attr(s, mapping, N::answer).get(),
                                       column_cells(s, data, answer.get()).get()));
  }

  Ref context_fields = attr(s, configuration, N::context_fields);
  add_list_column(s, table.get(), data, columns.get(), context_fields.get(), attr(s, mapping, N::contexts).get());
  Ref reference_fields = attr(s, configuration, N::reference_fields);
  add_list_column(s, table.get(), data, columns.get(), reference_fields.get(),
                  attr(s, mapping, N::ground_truths).get());

  Ref record_id_field = attr(s, configuration, N::record_id_field);
  fqt::check_status(
      PyObject_SetItem(table.get(), nm(s, N::record_id), column_cells(s, data, record_id_field.get()).get()));

  // Object columns keep every cell as it is (no None turned into NaN, no int into float).
  Ref frame_type = attr(s, global(s, N::pd), N::DataFrame);
  return fqt::Call().arg(table.get()).kw(nm(s, N::dtype), nm(s, N::object_)).call(frame_type.get());
}

const Param kDataParams[] = {{"self"}, {"data"}};

}  // namespace

const fqt::FunctionDef kPreProcessData{
    "__pre_process_data",
    "PlindorProvider.__pre_process_data",
    "\n        Goes over the dataframe and update the column names to match what is expected by plindor\n        ",
    {kDataParams, 2},
    pre_process_data};

}  // namespace plindor
