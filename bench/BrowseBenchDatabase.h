#pragma once
// The user database the browse benchmarks use: alice's, in root/config
// (env's config folder points there), with the shares, the contact list and
// the browse tables, and bob (user id "bob-id") among her contacts.
#include <string>

#include "storage/Database.h"
#include "tests/support/FakeEnv.h"

namespace bench {

bool OpenBrowseBenchDatabase(Database& database, FakeEnv& env, const std::string& root);

}  // namespace bench
