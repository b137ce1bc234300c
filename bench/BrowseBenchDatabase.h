#pragma once
// The user database the browse benchmarks use: alice's, in root/config
// (env's configuration folder points there), with the settings, shares,
// contact list and browse tables installed as their owner installs them.
#include <string>

#include "storage/Database.h"
#include "tests/support/FakeEnv.h"

namespace bench {

bool OpenBrowseBenchDatabase(Database& database, FakeEnv& env, const std::string& root);

}  // namespace bench
