#pragma once
// The client's answers to an upload on a connection from an address whose
// user is not known when it is accepted (a direct download from this
// client): a request is served only when its user is a friend for whom the
// service gave that very address, so nobody else at the address, nor a
// friend at another one, is served under a friend's name. Everything else
// goes to the client unchanged.
#include <functional>
#include <string>

#include "transfer/TransferThreadHost.h"

class AddressBoundUploadHost final : public TransferThreadHost {
 public:
  // isAddressOf(user, address): the service gave address for the friend user.
  AddressBoundUploadHost(TransferThreadHost& host, std::string address,
                         std::function<bool(const std::string&, const std::string&)> isAddressOf)
      : m_host(host), m_address(std::move(address)), m_isAddressOf(std::move(isAddressOf)) {}

  std::string OwnUserId() override { return m_host.OwnUserId(); }
  std::string DownloadPath(const std::string& user, const std::string& name) override {
    return m_host.DownloadPath(user, name);
  }
  std::string AlbumItemPath(const std::string& user, const std::string& name) override {
    return m_host.AlbumItemPath(user, name);
  }
  bool OverwriteExisting() override { return m_host.OverwriteExisting(); }
  UploadSource ResolveUploadSource(const std::string& user, const std::string& name,
                                   std::int64_t requestedSize) override;
  void RescanSharedFile(const std::string& name) override { m_host.RescanSharedFile(name); }
  std::string PeerVersion(const std::string& user) override { return m_host.PeerVersion(user); }
  void AddTransferBytes(std::int64_t n, bool upload) override { m_host.AddTransferBytes(n, upload); }

 private:
  TransferThreadHost& m_host;
  const std::string m_address;
  const std::function<bool(const std::string&, const std::string&)> m_isAddressOf;
};
