/*
 * Pairs two TLS connections for a relayed transfer and has RelayHalf join them. Accept makes a
 * half for each connection it takes and lists it in m_halves; OnPrefix then joins the half to a
 * waiting partner, parks it in m_waiting, or closes it. Announce has to come first, because a pair
 * without a live announcement is turned away. m_pairs goes up in OnPrefix and down in PairEnded,
 * and both the pair cap and the bound on unjoined connections are worked out from it.
 */
#include "tools/local-service/TransferRelay.h"

#include "base/Logger.h"
#include "tools/local-service/RelayHalf.h"

namespace localservice {

namespace {

// The result indexes m_waiting, and OnPrefix finds the partner's side as 1 - side, so the two
// values must stay 0 and 1.
int SideIndex(transferwire::RelaySide side) { return side == transferwire::RelaySide::Downloader ? 0 : 1; }

}  // namespace

TransferRelay::TransferRelay(boost::asio::io_context& io, boost::asio::ssl::context& tls,
                             const LocalServiceSettings& settings, FriendCheck areFriends)
    : m_tls(tls), m_settings(settings), m_areFriends(std::move(areFriends)), m_acceptor(io), m_acceptRetry(io) {}

bool TransferRelay::Start(std::string& error) {
  // The throwing Asio overloads are used here, so a malformed address and a port already in use
  // both end in the one catch below.
  try {
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(m_settings.transferRelayHost),
                                            static_cast<unsigned short>(m_settings.transferRelayPort));
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(boost::asio::socket_base::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen();
    m_port = m_acceptor.local_endpoint().port();
  } catch (const std::exception& e) {
    error = "the transfer relay cannot listen on " + m_settings.transferRelayHost + ":" +
            std::to_string(m_settings.transferRelayPort) + ": " + e.what();
    return false;
  }
  Accept();
  return true;
}

void TransferRelay::Stop() {
  boost::system::error_code ignored;
  m_acceptor.close(ignored);
  // A cancelled wait reports an error to its handler, which then does not call Accept on the
  // closed acceptor.
  m_acceptRetry.cancel();
  // Closing a half takes it out of m_halves, so close from a copy.
  std::vector<std::shared_ptr<RelayHalf>> open;
  for (const auto& [raw, weak] : m_halves) {
    if (auto half = weak.lock()) open.push_back(half);
  }
  for (const auto& half : open) half->Close("service stopping");
}

void TransferRelay::Accept() {
  m_acceptor.async_accept([this](const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket) {
    // Closing the acceptor completes the pending accept with this error; returning without a new
    // Accept ends the loop.
    if (ec == boost::asio::error::operation_aborted) return;
    if (ec) {
      Log("LOCAL_SERVICE: relay: accept failed: " + ec.message() + "; trying again in " +
          std::to_string(m_settings.acceptRetryDelay.count()) + " ms");
      // The pause keeps a lasting failure, such as running out of file descriptors, from turning
      // the accept loop into a busy loop.
      m_acceptRetry.expires_after(m_settings.acceptRetryDelay);
      m_acceptRetry.async_wait([this](const boost::system::error_code& waited) {
        if (!waited) Accept();
      });
      return;
    }
    // Connections that have not joined are bounded apart from the pairs, so
    // idle connections can never keep pairs out.
    const std::size_t joined = 2 * m_pairs;
    // m_halves lists joined halves too, two for each pair. With a cap of 32, 3 joined pairs and 70
    // halves leave 64 unjoined, so the next connection is refused. The comparison keeps the
    // unsigned subtraction from wrapping to a huge count.
    const std::size_t unjoined = m_halves.size() > joined ? m_halves.size() - joined : 0;
    if (unjoined >= 2 * m_settings.relayMaxPairs) {
      Log("LOCAL_SERVICE: relay: refused a connection: " + std::to_string(unjoined) +
          " connections wait for their prefix or partner already");
      boost::system::error_code ignored;
      socket.close(ignored);
    } else {
      auto half = std::make_shared<RelayHalf>(*this, std::move(socket), m_tls.native_handle());
      // Only a weak pointer is kept, so this map does not keep the half alive; the raw address is
      // just the key that Forget erases by.
      m_halves[half.get()] = half;
      half->Start();
    }
    Accept();
  });
}

void TransferRelay::Announce(const std::string& downloader, const std::string& uploader) {
  DropExpiredAnnouncements();
  // Announcing the same pair again restarts its time. The order of the names matters: A from B and
  // B from A are separate entries.
  m_announced[{downloader, uploader}] = std::chrono::steady_clock::now() + m_settings.relayPairTimeout;
}

void TransferRelay::DropExpiredAnnouncements() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = m_announced.begin(); it != m_announced.end();) {
    it = it->second <= now ? m_announced.erase(it) : std::next(it);
  }
}

std::shared_ptr<RelayHalf> TransferRelay::Waiting(int side, const Pair& pair) const {
  const auto found = m_waiting[side].find(pair);
  if (found == m_waiting[side].end()) return nullptr;
  // A half that is gone or closed counts as no partner, even if its entry is still in the map.
  auto half = found->second.lock();
  return half && half->IsOpen() ? half : nullptr;
}

void TransferRelay::OnPrefix(const std::shared_ptr<RelayHalf>& half) {
  const Pair pair{half->Downloader(), half->Uploader()};
  const int side = SideIndex(half->Side());
  // Expired entries go first, so whatever the find below returns is still live.
  DropExpiredAnnouncements();
  const auto announced = m_announced.find(pair);
  if (!m_areFriends(pair.first, pair.second)) {
    half->Close("the two are not friends");
    return;
  }
  if (announced == m_announced.end()) {
    half->Close("no relayed transfer was asked for between them lately");
    return;
  }
  if (auto partner = Waiting(1 - side, pair)) {
    m_waiting[1 - side].erase(pair);
    // A join uses up the announcement, so another transfer between the two needs a new Announce.
    // This also holds when the cap then refuses the pair.
    m_announced.erase(announced);
    if (m_pairs >= m_settings.relayMaxPairs) {
      const std::string why = std::to_string(m_pairs) + " pairs are joined already";
      partner->Close(why);
      half->Close(why);
      return;
    }
    // Counted before Join, so a PairEnded that follows can never take the unsigned count below
    // zero.
    ++m_pairs;
    RelayHalf::Join(partner, half);
    return;
  }
  // A newer connection for the same place is the client trying again.
  if (auto older = Waiting(side, pair)) older->Close("a newer connection came for the same pair");
  // The announcement stays while this half is parked, and it keeps its own clock. With 90 s for
  // both, a downloader parked 60 s after Announce may wait until 150 s, but an uploader arriving
  // at 100 s finds the announcement expired and is closed.
  m_waiting[side][pair] = half;
  half->Wait(m_settings.relayPairTimeout);
}

void TransferRelay::Forget(RelayHalf& half) {
  m_halves.erase(&half);
  for (auto& waiting : m_waiting) {
    for (auto it = waiting.begin(); it != waiting.end();) {
      const auto held = it->second.lock();
      // Comparing addresses means that an older half which ends late does not remove a newer one
      // parked under the same pair. Entries whose half no longer exists are swept out as well.
      it = !held || held.get() == &half ? waiting.erase(it) : std::next(it);
    }
  }
}

}  // namespace localservice
