// The in-house layer over the CPython C API that every extension module compiles in.
#pragma once

#include "fqt/args.hpp"
#include "fqt/async_with.hpp"
#include "fqt/call.hpp"
#include "fqt/class_statement.hpp"
#include "fqt/coroutine.hpp"
#include "fqt/function.hpp"
#include "fqt/held.hpp"
#include "fqt/keywords.hpp"
#include "fqt/module.hpp"
#include "fqt/module_names.hpp"
#include "fqt/names.hpp"
#include "fqt/numbers.hpp"
#include "fqt/ref.hpp"
