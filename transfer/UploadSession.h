#pragma once
// The uploading client's work on one established connection: it answers
// the downloading client's requests one after another until that client
// ends the session (254 or any other command), the connection fails, or the
// session is cancelled or stopped here. Each request is resolved through
// the client's shares (TransferThreadHost::ResolveUploadSource), refused
// with a code or served from the offset the downloader asks for; the
// friend's access is checked again before every block of 512 KiB.
//
// A connection opened for a friend (passive or relayed) serves only that
// friend: a request in anyone else's name is refused as not shared (-2) and
// the session goes on. The transfer certificate is the same in every
// installation, so nothing else tells who is at the other end. A direct
// connection names no friend; its host checks each request's user.
//
// Figures count what the downloader took, not what went into the socket:
// the bytes written less those still queued; the rate shown is the rate at
// which it takes them (TakenRate). A file whose data has all been written
// is sent (status 2) only once the downloader shows that it read all of
// it: by a frame it sends after a reply of ours that followed the data (the
// next offset, or the request after a refusal), or by 254. Until then it
// counts as transferring; a session that ends otherwise leaves it with what
// was taken and the way it ended (stopped when the downloader closed in
// order: a relay, or its own buffers, may have held what it never read).
//
// Every bandwidth key (friend, kind) a request used is entered into the
// running uploads for as long as the session runs, and every one of them is
// taken out again when it ends, however it ends.
//
// Runs on the thread that owns the connection; stopped through
// CheckStopOrPause and the socket's stopper.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "transfer/TransferQueueKey.h"
#include "transfer/TransferServices.h"
#include "transfer/TransferTypes.h"
#include "transfer/TransferWay.h"
#include "transfer/UploadExchange.h"

class LocalFile;

class UploadSession {
 public:
  static constexpr std::size_t kBlockBytes = 512 * 1024;

  // friendId: the friend the connection was opened for, "" when it names none.
  UploadSession(TransferServices services, TransferWay way, std::string friendId, TlsSocket& socket,
                ExchangeLimits limits);
  ~UploadSession();
  UploadSession(const UploadSession&) = delete;
  UploadSession& operator=(const UploadSession&) = delete;

  // Returns when the session has ended, every key it entered out again:
  // true when the downloader ended it (254 or another command, or by
  // closing the connection in order). A file whose data the downloader
  // stopped taking that way is not running any more (status 0); one whose
  // connection broke failed (14), and the downloader will ask again.
  bool Run();
  // The friend of the last request ("" before the first).
  const std::string& User() const { return m_user; }

 private:
  void Serve(const std::string& path, std::int64_t requestedSize);
  void Stream(LocalFile& file, std::int64_t offset, std::int64_t length, std::int64_t requestedSize);
  void Refuse(std::int32_t code);
  // A request in another user's name than the connection's friend's.
  void RefuseStranger(const transferwire::FileRequest& request);
  void SendReply(std::int32_t code);
  // After a frame read from the downloader (end: it was 254): the file
  // whose data went out before is sent when the frame shows it was read.
  void OnFrameRead(bool end);
  // At the session's end: the file not yet known to be read, by how the
  // session ended (inOrder: the downloader ended it, or closed it in order).
  void SettleUnconfirmed(bool inOrder, eTransferException e);
  void Confirm();
  // What the downloader took of a file whose data went out from offset up to `sent` more bytes.
  std::int64_t Taken(std::int64_t offset, std::int64_t sent) const;
  void OnException(eTransferException e);
  // Throws e for a failed step of the exchange (a stop here: the shutdown).
  [[noreturn]] void Failed(const ExchangeResult& result, eTransferException e);
  void UnregisterKeys();

  TransferServices m_services;
  const TransferWay m_way;
  const std::string m_friend;
  const std::string m_prefix;
  UploadExchange m_exchange;
  std::vector<char> m_buffer;
  std::set<TransferQueueKey, TransferQueueKeyLess> m_keys;  // entered into the running uploads

  // The request being served.
  std::string m_user;
  std::string m_name;
  TransferQueueKey m_key;
  std::string m_failure;  // the failure's words, for the log line
  bool m_stoppedByPeer = false;  // the downloader closed in order while the data flowed

  // The file whose data all went out, until the downloader shows it read it.
  struct Unconfirmed {
    std::string user;
    std::string name;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    bool replied = false;  // a reply of ours went out behind its data
  };
  std::optional<Unconfirmed> m_unconfirmed;
};
