/*
 * Wraps a copy of a string or message in a new shared value, so the list never holds the caller's
 * object.
 */
#include "protocol/WireList.h"

#include <memory>

#include "protocol/WireMap.h"
#include "protocol/WireString.h"

void AppendStringToList(WireList& list, const WireString& value) {
  list.Append(std::make_shared<WireString>(value));
}

void AppendMessageToList(WireList& list, const WireMap& value) {
  list.Append(std::make_shared<WireMap>(value.GetMessage()));
}
