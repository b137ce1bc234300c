/*
 * Turns the outcome of an exchange step into words for the log.
 */
#include "transfer/PeerExchange.h"

const char* FaultText(TransferWireReader::Fault fault) {
  using Fault = TransferWireReader::Fault;
  switch (fault) {
    case Fault::None:
      return "none";
    case Fault::UnknownOpening:
      return "an unknown first byte";
    case Fault::UserIdLength:
      return "a user id length outside 1..255";
    case Fault::NameLength:
      return "a name length outside 1..32768";
    case Fault::NegativeSize:
      return "a negative size";
    case Fault::UnknownRelaySide:
      return "an unknown relay side";
    case Fault::OffsetOutOfRange:
      return "an offset outside the file";
  }
  return "an unknown fault";
}

// The fault is checked first because ReadFrame returns an ok socket result for a refused frame. A
// local NegativeSize reads "refused to send a negative size".
std::string ExchangeResult::Text() const {
  if (fault != TransferWireReader::Fault::None) {
    return std::string(local ? "refused to send " : "the other side sent ") + FaultText(fault);
  }
  return io.Text();
}
