// Placeholder; filled in below.
#include "fqt/fqt.hpp"
