// The model check: one look-up of the identifier, and the full listing only when it fails.
#include "raskol.hpp"

namespace raskol {

using fqt::Call;
using fqt::CallArgs;
using fqt::Iter;
using fqt::Param;
using fqt::Ref;

namespace {

constexpr const char* kNotSupported =
    "The Model ID provided is not supported for your environment. Here is a list of the available models: ";

// Success is a None return and failure an exception, so callers need not look at the result.
Ref check_if_model_id_is_valid(const CallArgs& a) {
  const State* s = st(a);
  Ref model_id = Ref::borrow(a.args[0]);
  Ref qbai_client = Ref::borrow(a.args[1]);

  Ref manager_type = global(s, N::FoundationModelsManager);
  Ref manager = fqt::call(manager_type.get(), {qbai_client.get()});
  // Any truthy answer counts as supported; None or an empty container leads to the listing. An
  // exception from this look-up passes through unchanged.
  Ref specs = Call().self(manager.get()).kw(nm(s, N::model_id), model_id.get()).call_method(nm(s, N::get_model_specs));
  if (fqt::truthy(specs.get())) return Ref::borrow(Py_None);

  // The listing must offer a resources entry whose items each carry model_id. If it does not, that
  // look-up error reaches the caller in place of the message below.
  Ref listing = Call().self(manager.get()).kw(nm(s, N::get_all), Py_True).call_method(nm(s, N::get_model_specs));
  Ref resources = fqt::get_item(listing.get(), nm(s, N::resources));
  Ref available = fqt::new_list();
  Iter it(resources.get());
  while (Ref item = it.next()) fqt::list_append(available.get(), fqt::get_item(item.get(), nm(s, N::model_id)).get());
  // The text is Python's own form of a list, so identifiers a and b appear as ['a', 'b'] after the
  // fixed sentence.
  Ref listed = fqt::str_of(available.get());
  Ref message = fqt::check(PyUnicode_FromFormat("%s%U", kNotSupported, listed.get()));
  // The Python error is set first, then thrown as a C++ exception that unwinds the references; no
  // return value is needed after it.
  PyErr_SetObject(PyExc_ValueError, message.get());
  fqt::throw_py();
}

const Param kParams[] = {{"model_id"}, {"qbai_client"}};

}  // namespace

const fqt::FunctionDef kCheckIfModelIdIsValid{
    "check_if_model_id_is_valid",
    nullptr,
    "\n    Check if the given model ID is valid by retrieving its specifications.\n"
    "\n"
    "    Parameters:\n"
    "    model_id (str): The ID of the model to check.\n"
    "    qbai_client (APIClient): The API client instance to use for the request.\n"
    "\n"
    "    Raises:\n"
    "    ValueError: If an error occurs while checking the model ID.\n"
    "    ",
    {kParams, 2},
    check_if_model_id_is_valid};

}  // namespace raskol
