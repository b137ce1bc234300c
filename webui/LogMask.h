#pragma once
// Secrets kept out of the web server's log lines: the values of the
// session-id, key and password parameters in a request target, a form body,
// a Referer or a Location, and whole Cookie and Set-Cookie values. The names
// below localhost (one of them is the pages' secret host) the log itself
// masks in every line (base/LocalhostName.h).
#include <string>

// "name=value&..." with each secret value left out ("passwd=").
std::string MaskSecretParams(const std::string& params);
// A request target or URL: the query's secret values left out.
std::string MaskSecretsInTarget(const std::string& target);
// The log line of one header: "name: value", the value left out or masked
// where it may hold a secret.
std::string HeaderLogLine(const std::string& name, const std::string& value);
