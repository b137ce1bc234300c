#pragma once
// The folder of test certificates the build made for the including test program.
#include <string>

inline const std::string kCerts = QUORVEL_TEST_CERTS_DIR;
