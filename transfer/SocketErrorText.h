#pragma once
// The words the transfer log lines use for a socket error: the system's
// error number (errno, or a name-resolution failure of platform/TcpSocket.h)
// as the English text the transfers have always logged for it, "Unknown
// error: N" for a number without one.
#include <string>

std::string SocketErrorText(int error);
