/*
 * Counts statuses in an array indexed by status number and prints the counts that are not zero.
 * Add turns unknown numbers into the internal error, which keeps the index in range, and Append
 * walks kOrder, an order worked out at compile time.
 */
#include "transfer/TransferStates.h"

#include <algorithm>
#include <charconv>

namespace {

// Sizes the order table and bounds IsStatus, so kTransferNameTooLong has to remain the highest
// status.
constexpr int kStatuses = kTransferNameTooLong + 1;

// Numbers strictly between kTransferQueued and kTransferRefused are refused as well, though the
// array has room for them.
bool IsStatus(int status) {
  return status >= kTransferInactive && status < kStatuses &&
         (status <= kTransferQueued || status >= kTransferRefused);
}

// The statuses in the order a mix is named.
constexpr std::array<int, kStatuses> kOrder = [] {
  std::array<int, kStatuses> order{};
  for (int status = 0; status < kStatuses; ++status) order[static_cast<std::size_t>(status)] = status;
  std::sort(order.begin(), order.end(), [](int a, int b) {
    return TransferOutcomeOf(a) != TransferOutcomeOf(b) ? TransferOutcomeOf(a) < TransferOutcomeOf(b) : a < b;
  });
  return order;
}();

}  // namespace

void TransferStates::Add(int status) {
  ++m_counts[static_cast<std::size_t>(IsStatus(status) ? status : kTransferInternalError)];
}

bool TransferStates::Empty() const {
  return std::all_of(m_counts.begin(), m_counts.end(), [](std::uint32_t count) { return count == 0; });
}

void TransferStates::Append(std::string& out) const {
  bool first = true;
  for (const int status : kOrder) {
    const std::uint32_t count = m_counts[static_cast<std::size_t>(status)];
    if (count == 0) continue;
    if (!first) out.push_back(' ');
    first = false;
    // Room for the longest pair: 11 characters for a 32-bit int, the colon, and 10 digits for the
    // count make 22.
    char text[24];
    char* end = std::to_chars(text, text + sizeof text, status).ptr;
    *end++ = ':';
    end = std::to_chars(end, text + sizeof text, count).ptr;
    out.append(text, end);
  }
}

std::string TransferStates::Text() const {
  std::string text;
  Append(text);
  return text;
}
