/*
 * Looks up the log text for a socket error number in a fixed table. The search runs from the top
 * and the first row with the number wins, so a number listed twice would show only its earlier
 * text. System errors and the platform's name-resolution codes share the one table and therefore
 * need distinct numbers.
 */
#include "transfer/SocketErrorText.h"

#include <cerrno>

#include "platform/TcpSocket.h"

std::string SocketErrorText(int error) {
  // The texts are the ones the transfer log lines have always carried,
  // spelling included, so that old and new logs read alike; each stands for
  // the errno of the same meaning.
  struct Row {
    int error;
    const char* text;
  };
  // The table is built at compile time and never changes, so threads can search it at once without
  // a lock. The texts are returned exactly as written, with their spaces and, for EINTR, a line
  // break within the text.
  static constexpr Row kRows[] = {
      {EINTR, "A blocking operation was interrupted by a call to \n WSACancelBlockingCall "},
      {EACCES, " Permission denied "},
      {EFAULT, "Bad address - conncection failed"},
      {EINVAL, "Socket is listeting, can't connect to remote host"},
      {EMFILE, " Too many open files"},
      {EAGAIN, "Can't perform blocking operation"},
      {EALREADY, "Already connecting"},
      {ENOTSOCK, "Descriptor is not a socket"},
      {EDESTADDRREQ, "Destination address required"},
      {EMSGSIZE, " Message too long "},
      {EPROTOTYPE, " Protocol wrong type for socket "},
      {ENOPROTOOPT, " Bad protocol option"},
      {EPROTONOSUPPORT, "Protocol not supported"},
      {ESOCKTNOSUPPORT, " Socket type not supported"},
      {EOPNOTSUPP, "Operation not supported"},
      {EPFNOSUPPORT, "Protocol family not supported"},
      {EAFNOSUPPORT, "This kind of address is not supported"},
      {EADDRINUSE, "Address already in use"},
      {EADDRNOTAVAIL, "Address is not valid"},
      {ENETDOWN, "Network is down"},
      {ENETUNREACH, "Destination network unreacheable"},
      {ENETRESET, "Network dropped connection on reset"},
      {ECONNABORTED, "Software caused connection abort"},
      {ECONNRESET, "Connection reset by peer"},
      {ENOBUFS, "No buffer available, socket can't be connected"},
      {EISCONN, "Already connected"},
      {ENOTCONN, "Socket is not connected"},
      {ESHUTDOWN, "Cannot send after socket shutdown"},
      {ETIMEDOUT, "Conection timed out"},
      {ECONNREFUSED, "Connection refused"},
      {EHOSTDOWN, "Host is down"},
      {EHOSTUNREACH, "No route to host"},
      {EPIPE, "Cannot send after socket shutdown"},
      {platform::kErrorHostNotFound, "Host not found"},
      {platform::kErrorResolverFailed, "Nonrecoverable error"},
  };
  for (const Row& row : kRows) {
    // ECONNREFUSED, for example, is 111 on Linux and gives "Connection refused".
    if (row.error == error) return row.text;
  }
  // The number stays in the text, so the log still tells which error it was.
  return "Unknown error: " + std::to_string(error);
}
