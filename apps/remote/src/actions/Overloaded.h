#pragma once

#include "support/Overloaded.h"

namespace remote::actions {

using support::Overloaded;

} // namespace remote::actions
