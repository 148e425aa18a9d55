// Interned names of a module, declared once as an X-macro list:
//
//   #define MY_NAMES(X) X(pd, "pd") X(metric_name_key, "custom.metric_name")
//   FQT_NAMES(Names, MY_NAMES)
//
// gives the scoped `enum class Names`, `Names_count` and `Names_texts` (the texts in that order),
// for `intern_names` into a `PyObject* names[Names_count]` array in the module state.
#pragma once

#define FQT_NAME_ENUM(id, text) id,
#define FQT_NAME_TEXT(id, text) text,
#define FQT_NAMES(Enum, LIST)                                              \
  enum class Enum : int { LIST(FQT_NAME_ENUM) };                           \
  inline constexpr const char* Enum##_texts[] = {LIST(FQT_NAME_TEXT)};     \
  inline constexpr int Enum##_count = sizeof(Enum##_texts) / sizeof(Enum##_texts[0]);
