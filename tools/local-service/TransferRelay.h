#pragma once
// The service's relay for transfers between two clients that cannot reach
// each other. A "proxy_transfer_request" between friends announces the pair
// (downloader, uploader); each client then connects here with TLS and sends
// the relay prefix, the downloader with side 0x10 naming itself first, the
// uploader with 0x20 naming itself first. Halves of an announced pair of
// friends are joined byte for byte (RelayHalf); anything else is dropped.
// An announcement, and a half waiting for its partner, last the pair time
// (90 s by default); joined pairs are capped, and so are the connections
// that have not joined yet (twice the cap).
//
// Runs on the service's I/O context; every member is used on its thread.
// Stop closes the listener and every half.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "tools/local-service/LocalServiceSettings.h"

namespace localservice {

class RelayHalf;

class TransferRelay {
 public:
  using FriendCheck = std::function<bool(const std::string&, const std::string&)>;

  TransferRelay(boost::asio::io_context& io, boost::asio::ssl::context& tls, const LocalServiceSettings& settings,
                FriendCheck areFriends);

  // Binds the relay's port and starts accepting; false with a reason.
  bool Start(std::string& error);
  void Stop();
  // The port bound (the setting's 0 resolved).
  int Port() const { return m_port; }

  // The downloader asked for a relayed transfer from the uploader.
  void Announce(const std::string& downloader, const std::string& uploader);

  // --- For the halves.
  const LocalServiceSettings& Settings() const { return m_settings; }
  // A half read its prefix: joined, parked, or dropped.
  void OnPrefix(const std::shared_ptr<RelayHalf>& half);
  // A joined pair ended (called once per pair).
  void PairEnded() { --m_pairs; }
  void Forget(RelayHalf& half);

 private:
  using Pair = std::pair<std::string, std::string>;  // (downloader, uploader)

  void Accept();
  void DropExpiredAnnouncements();
  // The half waiting on `side` for the pair, if it is still open.
  std::shared_ptr<RelayHalf> Waiting(int side, const Pair& pair) const;

  boost::asio::ssl::context& m_tls;
  const LocalServiceSettings& m_settings;
  FriendCheck m_areFriends;
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::steady_timer m_acceptRetry;
  int m_port = 0;

  // Until when each announced pair may be joined.
  std::map<Pair, std::chrono::steady_clock::time_point> m_announced;
  // The halves that wait for their partner: [0] downloaders, [1] uploaders.
  std::map<Pair, std::weak_ptr<RelayHalf>> m_waiting[2];
  // Every open half, so Stop reaches them all.
  std::map<RelayHalf*, std::weak_ptr<RelayHalf>> m_halves;
  std::size_t m_pairs = 0;
};

}  // namespace localservice
