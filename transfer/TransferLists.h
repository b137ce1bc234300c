#pragma once
// The transfer lists the transfers page polls: downloads and uploads as a
// tree per friend and folder, so that a folder download shows as one line
// carrying the sums of its files and how many of them are in each status
// (TransferStates), and album pictures as a flat list. The page
// passes the time of its previous poll; the lists then carry only the rows
// changed since, while the folders a changed row passes through still add up
// every row below them.
//
// The tree is built from TransferHistory's rows under its own lock, which is
// let go before anything is written (building is quicker than copying the
// rows); the tree owns its names and belongs to the one request. Its nodes
// lie in blocks that never move and their names in one text: few
// allocations, all reused by the allocator from one answer to the next. Siblings are ordered folders and friends before
// files, each group by name without regard to ASCII case. The lines go into
// one text, each after a line break. Every name and user id is escaped for
// XML. A whole downloads or uploads list (since 0, every friend, no limit)
// copies the text of each friend whose rows have not changed since the last
// whole list (the history's ListCache) and builds only the others.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transfer/TransferHistoryRow.h"

class TransferHistory;

class TransferLists {
 public:
  // The list codes of the pages.
  static constexpr int kDownloads = 1;
  static constexpr int kUploads = 2;
  static constexpr int kPictures = 3;
  // Deeper paths keep their rest as one last part, so no friend's listing
  // can make the writer recurse without bound.
  static constexpr std::size_t kMaxDepth = 64;

  // Appends one list read from the history (only the user's rows when
  // user is not "") to xml, each line after a line break; the count is the
  // number of rows changed since `since` (downloads, uploads) or of all
  // album-picture rows. An unknown code appends nothing and counts 0. A
  // limit of 0 is none.
  static int GetTransfersXml(const TransferHistory& history, int code, const std::string& user, std::int64_t since,
                             std::size_t limit, std::string& xml);
  // The same text as pieces to be sent one after another. The whole
  // downloads or uploads list (every friend, since 0, no limit) comes as
  // the parts it keeps for its next read, shared rather than joined.
  using Pieces = std::vector<std::shared_ptr<const std::string>>;
  static int GetTransfersXml(const TransferHistory& history, int code, const std::string& user, std::int64_t since,
                             std::size_t limit, Pieces& pieces);
  // The same over rows already read, in the history's key order.
  static int ListXml(int code, const std::vector<TransferHistoryRow>& rows, std::int64_t since, std::size_t limit,
                     std::string& xml);
  // The same lines one by one, without their line breaks.
  static int GetTransfersXml(const TransferHistory& history, int code, const std::string& user, std::int64_t since,
                             std::size_t limit, std::vector<std::string>& lines);
  static int ListXml(int code, const std::vector<TransferHistoryRow>& rows, std::int64_t since, std::size_t limit,
                     std::vector<std::string>& lines);
  // Whether a list read with `since` still tells of every row changed or
  // removed since then: false when the history forgot a removal, or was
  // filled anew, at since - 1 or later (the page must then read it whole).
  static bool KnowsChangesSince(const TransferHistory& history, int code, std::int64_t since);
  // progress / size with two decimals; for size 0, "1.00" once anything moved.
  static std::string ProgressText(std::int64_t progress, std::int64_t size);
  // The same into text (room for any double in fixed notation: 400); returns its length.
  static std::size_t ProgressText(std::int64_t progress, std::int64_t size, char* text, std::size_t room);
};
