#pragma once
// A file from the local disk, streamed to the browser in chunks of
// kChunkBytes so that a large file never sits in memory. A missing file is
// answered 404, one that is not a regular file or cannot be read 403, both
// with a small built-in page.
//
// Nothing a user or a friend put on the disk runs in the pages' origin: such
// a file goes out as a picture only when its first bytes are a picture's,
// else as an attachment to save, and every file answer carries
// "X-Content-Type-Options: nosniff" and "Content-Security-Policy: sandbox",
// so that no browser reads it as a document or runs it.
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "webui/Response.h"

class FileResponse : public Response {
 public:
  static constexpr std::size_t kChunkBytes = 8192;
  static constexpr const char* kAttachmentType = "application/octet-stream";
  static constexpr const char* kErrorPage =
      "<html><body><p>There was a problem retrieving the data from Quorvel necessary to display this "
      "page.</p></body></html>";

  // Where the file comes from, which decides its type.
  enum class Kind {
    // The program folder's own file: the type its extension names.
    kProgramFile,
    // Any other file (a picture, a thumbnail, a video's frame, a friend's
    // album item): the picture type its first bytes show, else an
    // attachment of type "application/octet-stream".
    kSuppliedFile,
  };

  FileResponse(std::weak_ptr<Connection> connection, const std::string& path, Kind kind, bool cacheable);
  ~FileResponse() override;

  void Start() override;
  virtual void SetErrorPage();

 private:
  // Reads the next chunk into `chunk`; false when nothing more is to be sent after it.
  bool ReadChunk(std::string& chunk);
  void SendNextChunk();
  void ContinueAfter(const boost::system::error_code& error);
  // The type of an opened supplied file, from its first bytes; the file is read again from its start.
  void SetSuppliedFileType(const std::string& path);

  std::unique_ptr<std::ifstream> m_file;
  std::uint64_t m_fileSize = 0;
  std::uint64_t m_bytesSent = 0;
};
