/*
 * Clears a record for reuse: texts and groups become empty and numbers -1, which UpdateContact
 * skips.
 */
#include "peers/ContactInfo.h"

void ContactInfo::Reset(const std::string& id) {
  if (!id.empty()) userid = id;
  nick.clear();
  version.clear();
  ip.clear();
  uuid.clear();
  image.clear();
  full_version.clear();
  status = data_port = http_port = open = im = indexing = -1;
  last_browse = valid_browse = profile_change = -1;
  groups.clear();
}
