/*
 * Answers a request with one file from the disk, or with the error page when it cannot be opened.
 * The constructor decides everything about the headers: status, type, length and whether m_file is
 * set, and a null m_file later means that the body is the error page. Start sends the headers with
 * the first chunk, and the end of each write starts the next read, so one chunk is held at a time.
 * Each completion handler holds a shared pointer to the response, which keeps it alive until
 * Finish.
 */
#include "webui/FileResponse.h"

#include <algorithm>
#include <filesystem>

#include "base/Logger.h"
#include "webui/Connection.h"
#include "webui/MimeTypes.h"
#include "webui/ProxyResponse.h"
#include "webui/SharedConstBuffer.h"

FileResponse::FileResponse(std::weak_ptr<Connection> connection, const std::string& path, Kind kind,
                           bool cacheable)
    : Response(std::move(connection)) {
  SetCacheable(cacheable);
  SetHeader("X-Content-Type-Options", "nosniff");
  SetHeader("Content-Security-Policy", "sandbox");
  // For a supplied file this is only the starting value; SetSuppliedFileType replaces it when the
  // first bytes are a picture's.
  SetHeader("Content-Type", kind == Kind::kProgramFile ? GetMimeType(path) : kAttachmentType);
  // The error_code overloads report a failure here instead of throwing out of the constructor.
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!error && std::filesystem::is_regular_file(status)) {
    auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
    const auto size = std::filesystem::file_size(path, error);
    if (*file && !error) {
      m_file = std::move(file);
      m_fileSize = size;
      SetHeader("Content-Length", std::to_string(m_fileSize));
      if (kind == Kind::kSuppliedFile) SetSuppliedFileType(path);
      return;
    }
    SetStatus(403);
  } else {
    // A directory exists but is no regular file, so it gets 403; a missing path gets 404.
    SetStatus(std::filesystem::exists(status) ? 403 : 404);
  }
  SetErrorPage();
}

FileResponse::~FileResponse() = default;

void FileResponse::SetSuppliedFileType(const std::string& path) {
  std::string head(kPictureHeadBytes, '\0');
  m_file->read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(m_file->gcount()));
  // A file shorter than kPictureHeadBytes leaves the stream failed after the read, and seekg would
  // then do nothing; clearing first lets the chunks start at byte 0.
  m_file->clear();
  m_file->seekg(0);
  const std::string picture = PictureMimeType(head);
  if (!picture.empty()) {
    SetHeader("Content-Type", picture);
    return;
  }
  Log("WEBUI: " + LogExcerpt(path) + " is no picture; it is sent only as an attachment");
  SetHeader("Content-Disposition", ProxyResponse::AttachmentDisposition(path));
}

void FileResponse::SetErrorPage() {
  SetHeader("Content-Type", "text/html");
  SetBody(kErrorPage);
}

void FileResponse::Start() {
  AddStandardHeaders();
  if (m_file) {
    std::string chunk;
    const bool more = ReadChunk(chunk);
    AppendBody(chunk);
    if (more) {
      Send([self = std::static_pointer_cast<FileResponse>(shared_from_this())](
               const boost::system::error_code& error, std::size_t) { self->ContinueAfter(error); });
      return;
    }
  }
  Send([self = shared_from_this()](const boost::system::error_code&, std::size_t) { self->Finish(); });
}

bool FileResponse::ReadChunk(std::string& chunk) {
  // With 20000 bytes the chunks are 8192, 8192 and 3616, and only the first two return true. An
  // empty file reads 0 bytes and returns false, so Start sends the headers alone.
  const std::uint64_t want = std::min<std::uint64_t>(m_fileSize - m_bytesSent, kChunkBytes);
  chunk.resize(static_cast<std::size_t>(want));
  m_file->read(chunk.data(), static_cast<std::streamsize>(want));
  const auto got = static_cast<std::size_t>(m_file->gcount());
  chunk.resize(got);
  m_bytesSent += got;
  // A short read ends the reply: the browser then sees fewer bytes than announced.
  return *m_file && got == want && m_bytesSent < m_fileSize;
}

void FileResponse::SendNextChunk() {
  if (!m_file) return;
  std::string chunk;
  const bool more = ReadChunk(chunk);
  // When the connection is gone no write is queued, and so no handler is left to carry on.
  const auto connection = LockConnection();
  if (!connection) return;
  auto self = std::static_pointer_cast<FileResponse>(shared_from_this());
  if (more) {
    connection->Write(SharedConstBuffer(std::move(chunk)),
                      [self](const boost::system::error_code& error, std::size_t) { self->ContinueAfter(error); });
  } else {
    connection->Write(SharedConstBuffer(std::move(chunk)),
                      [self](const boost::system::error_code&, std::size_t) { self->Finish(); });
  }
}

void FileResponse::ContinueAfter(const boost::system::error_code& error) {
  // The browser has gone: reading the rest of the file would be for nobody.
  if (error) {
    Finish();
    return;
  }
  SendNextChunk();
}
