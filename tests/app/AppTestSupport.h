#pragma once

#include "fixtures/ScopedEnv.h"

namespace app_test {

using test_support::ScopedEnv;

} // namespace app_test
