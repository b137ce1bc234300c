// The transfers page's lists, read from the history of the TransferManager.
#include "client/KyCore.h"
#include "transfer/TransferLists.h"

int KyCore::GetTransfersXml(int list, const std::string& userId, std::int64_t since, std::size_t limit,
                            std::string& xml) {
  return TransferLists::GetTransfersXml(Transfers().History(), list, userId, since, limit, xml);
}
