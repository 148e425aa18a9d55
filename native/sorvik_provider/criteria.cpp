// The criteria path's inputs: the library's criteria with its options, made from the user's texts
// with their placeholder braces removed, and one direct instance per row of the table.
#include "provider.hpp"

namespace sorvik {

using fqt::Call;
using fqt::CallArgs;
using fqt::Param;
using fqt::Ref;

namespace {

// text.replace("{" + prediction_field + "}", prediction_field), then one pass of
// re.sub(VARIABLES_PATTERN, r"\1", ...). The plain replacement first also covers column names
// that the pattern cannot match (blanks, hyphens, a leading digit, non-ASCII letters).
Ref remove_braces(const State* s, PyObject* text, PyObject* prediction_field) {
  // The method is found before its arguments are built, as in the expression above.
  Ref replace_method;
  if (!PyUnicode_CheckExact(text)) replace_method = attr(s, text, N::replace);
  Ref opened = fqt::check(PyNumber_Add(nm(s, N::open_brace), prediction_field));
  Ref placeholder = fqt::check(PyNumber_Add(opened.get(), nm(s, N::close_brace)));
  Ref replaced = replace_method ? fqt::call(replace_method.get(), {placeholder.get(), prediction_field})
                                : fqt::check(PyUnicode_Replace(text, placeholder.get(), prediction_field, -1));
  Ref re = global(s, N::re);
  Ref sub = attr(s, re, N::sub);
  Ref pattern = global(s, N::VARIABLES_PATTERN);
  return fqt::call(sub.get(), {pattern.get(), nm(s, N::group_template), replaced.get()});
}

Ref get_criteria(const CallArgs& a) {
  const State* s = st(a);
  PyObject* self = a.args[0];
  PyObject* prediction_field = a.args[1];
  PyObject* context_fields = a.args[2];

  Ref criteria_options = fqt::new_list();
  {
    Ref option_class;  // looked up at its first use
    Ref options = attr(s, self, N::options);
    fqt::Iter it(options.get());
    while (Ref option = it.next()) {
      Ref description = attr(s, option, N::description);
      Ref cleaned = remove_braces(s, description.get(), prediction_field);
      Ref name = attr(s, option, N::name);
      Ref score = attr(s, option, N::value);
      if (!option_class) option_class = global(s, N::SVCriteriaOption);
      Ref criteria_option = Call()
                                .kw(nm(s, N::name), name.get())
                                .kw(nm(s, N::description), cleaned.get())
                                .kw(nm(s, N::score), score.get())
                                .call(option_class.get());
      fqt::list_append(criteria_options.get(), criteria_option.get());
    }
  }
  Ref criteria_description = attr(s, self, N::criteria_description);
  Ref description = remove_braces(s, criteria_description.get(), prediction_field);
  Ref criteria_class = global(s, N::SVCriteria);
  Ref metric_name = attr(s, self, N::metric_name);
  return Call()
      .kw(nm(s, N::name), metric_name.get())
      .kw(nm(s, N::description), description.get())
      .kw(nm(s, N::prediction_field), prediction_field)
      .kw(nm(s, N::context_fields), context_fields)
      .kw(nm(s, N::options), criteria_options.get())
      .call(criteria_class.get());
}

// DirectInstance(context=context, response=response)
Ref direct_instance(const State* s, Ref& instance_class, PyObject* context, PyObject* response) {
  if (!instance_class) instance_class = global(s, N::DirectInstance);  // at its first use
  return Call().kw(nm(s, N::context), context).kw(nm(s, N::response), response).call(instance_class.get());
}

Ref get_instances(const CallArgs& a) {
  const State* s = st(a);
  PyObject* data = a.args[1];
  PyObject* prediction_field = a.args[2];
  PyObject* context_fields = a.args[3];

  Ref instances = fqt::new_list();
  // The context columns are selected first, so that with both missing the error names them.
  Ref selection = fqt::get_item(data, context_fields);
  Ref records = Call().self(selection.get()).kw(nm(s, N::orient), nm(s, N::records)).call_method(nm(s, N::to_dict));
  Ref column = fqt::get_item(data, prediction_field);
  Ref predictions = fqt::call_method(column.get(), nm(s, N::tolist));

  Ref instance_class;
  if (fqt::truthy(records.get())) {
    // zip(records, predictions): both iterators made first, then pulled in turn.
    fqt::Iter contexts(records.get());
    fqt::Iter responses(predictions.get());
    while (Ref context = contexts.next()) {
      Ref response = responses.next();
      if (!response) break;
      fqt::list_append(instances.get(), direct_instance(s, instance_class, context.get(), response.get()).get());
    }
  } else {
    fqt::Iter responses(predictions.get());
    while (Ref response = responses.next()) {
      Ref context = fqt::new_dict();  // a different one for each instance
      fqt::list_append(instances.get(), direct_instance(s, instance_class, context.get(), response.get()).get());
    }
  }
  return instances;
}

const Param kCriteriaParams[] = {{"self"}, {"prediction_field"}, {"context_fields"}};
const Param kInstancesParams[] = {{"self"}, {"data"}, {"prediction_field"}, {"context_fields"}};

}  // namespace

const fqt::FunctionDef kGetCriteria{
    "__get_criteria", "SorvikProvider.__get_criteria", nullptr, {kCriteriaParams, 3}, get_criteria};
const fqt::FunctionDef kGetInstances{
    "__get_instances", "SorvikProvider.__get_instances", nullptr, {kInstancesParams, 4}, get_instances};

}  // namespace sorvik
