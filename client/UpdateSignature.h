#pragma once
// What makes a downloaded update trustworthy: the description is signed
// with the project's Ed25519 key (a detached 64-byte signature), and the
// description names the package's size and SHA-256.
#include <cstdint>
#include <string>

// The public key: 64 hex digits (the 32 raw bytes). True when `signature`
// (64 raw bytes) is the key's signature of `message`.
bool VerifyEd25519(const std::string& publicKeyHex, const std::string& message, const std::string& signature);

// The file's SHA-256 as 64 lowercase hex digits and its size; false when
// it cannot be read.
bool HashFile(const std::string& path, std::string& sha256Hex, std::int64_t& size);
