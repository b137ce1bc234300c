/*
 * Puts an address check in front of the wrapped host's choice of what to upload, then leaves the
 * choice to it.
 */
#include "client/AddressBoundUploadHost.h"

#include "base/Logger.h"

TransferThreadHost::UploadSource AddressBoundUploadHost::ResolveUploadSource(const std::string& user,
                                                                             const std::string& name,
                                                                             std::int64_t requestedSize) {
  // Comes first, so m_host does not hear of a refused request.
  if (!m_isAddressOf(user, m_address)) {
    Log("B.S.T: a request in the name of " + LogExcerpt(user) + " from " + m_address +
        ", which the service gave for another friend or none; refused");
    return {"", -2};
  }
  return m_host.ResolveUploadSource(user, name, requestedSize);
}
