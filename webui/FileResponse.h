#pragma once
// A file from the local disk, streamed to the browser in chunks of
// kChunkBytes so that a large file never sits in memory. A missing file is
// answered 404, one that is not a regular file or cannot be read 403, both
// with a small built-in page.
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "webui/Response.h"

class FileResponse : public Response {
 public:
  static constexpr std::size_t kChunkBytes = 8192;
  static constexpr const char* kErrorPage =
      "<html><body><p>There was a problem retrieving the data from Quorvel necessary to display this "
      "page.</p></body></html>";

  // contentType "" chooses one by the path's extension.
  FileResponse(std::weak_ptr<Connection> connection, const std::string& path, const std::string& contentType,
               bool cacheable);
  ~FileResponse() override;

  void Start() override;
  virtual void SetErrorPage();

 private:
  // Reads the next chunk into `chunk`; false when nothing more is to be sent after it.
  bool ReadChunk(std::string& chunk);
  void SendNextChunk();
  void ContinueAfter(const boost::system::error_code& error);

  std::unique_ptr<std::ifstream> m_file;
  std::uint64_t m_fileSize = 0;
  std::uint64_t m_bytesSent = 0;
};
