#pragma once
// A key pair for signing update descriptions in tests. It is a test key
// only: the client never trusts it unless a test names its public half.
#include <string>

// The public half as the client's setting takes it (64 hex digits).
std::string UpdateTestPublicKeyHex();
// The detached Ed25519 signature (64 bytes) of message with the test key.
std::string SignWithUpdateTestKey(const std::string& message);
