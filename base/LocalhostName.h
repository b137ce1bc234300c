#pragma once
// Names below "localhost": browsers send every one of them to the loopback
// address, and one of them, drawn at each start, is the pages' secret host.
// The web server's site checks and the log's mask know them by this one rule,
// so a name the checks take for one never reaches a log line whole.
//
// Such a name is one or more labels of ASCII letters, digits and hyphens,
// each followed by a dot, then the label "localhost"; letters in any case,
// and a trailing dot allowed ("a.localhost." is the same name to a resolver).
#include <string>
#include <string_view>

// host, without a port, is a name below localhost.
bool IsNameBelowLocalhost(std::string_view host);

// text with every name below localhost in it written "*.localhost": in a
// Host or Origin, after a scheme or "user@", before a port or a path, and
// also where its characters are percent-encoded (targets are logged as
// sent). The labels of a longer name that holds such a name go too:
// "a.localhost.b.test" becomes "*.localhost.b.test".
std::string MaskNamesBelowLocalhost(std::string_view text);
