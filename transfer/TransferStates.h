#pragma once
// The statuses of the files below a folder or a friend on the transfers
// lists, counted: the line of a folder or a friend says how many of its
// files are in each status, so the page can say what befell them, each
// kind of failure by itself, instead of one status standing for all.
#include <array>
#include <cstdint>
#include <string>

#include "transfer/TransferTypes.h"

class TransferStates {
 public:
  // A status no part of the client writes counts as an internal error.
  void Add(int status);
  bool Empty() const;
  // "status:count" for each status held, separated by blanks, in the order
  // of their outcomes (TransferOutcome), statuses of one outcome by number.
  void Append(std::string& out) const;
  std::string Text() const;

 private:
  std::array<std::uint32_t, kTransferNameTooLong + 1> m_counts{};
};
