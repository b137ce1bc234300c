// What type a file answer gets: a file a user or a friend supplied is a
// picture only when its bytes are a picture's, whatever its name says, and
// an attachment otherwise; the program's own files keep the type of their
// name. No file answer is read as a document or runs.
#include "webui/FileResponse.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <string>

#include "shares/MediaImage.h"
#include "tests/support/TempDir.h"

namespace {

// A picture FreeImage writes in the format, as its bytes.
std::string RealPicture(const TempDir& dir, FREE_IMAGE_FORMAT format) {
  // The name is the same for each call, so a second picture overwrites the first; the bytes must
  // be read before the next call.
  const std::string path = dir.File("made");
  // 24 bits without an alpha channel is a depth that both JPEG and PNG can store.
  BitmapPtr bitmap(FreeImage_Allocate(8, 8, 24));
  // An empty result stands for failure, which the caller has to check.
  if (!bitmap || !FreeImage_Save(format, bitmap.get(), path.c_str(), 0)) return "";
  return ReadFileBytes(path);
}

// Runs one table of files through FileResponse: each row is written to disk under its name, then
// the status and headers of the answer are compared. Rows pair bytes with names that contradict
// them, such as HTML named .jpg and a JPEG named .html, to show that the bytes decide for supplied
// files.
TEST(FileResponse, ASuppliedFileIsAPictureByItsBytesElseAnAttachment) {
  TempDir dir;
  const std::string jpeg = RealPicture(dir, FIF_JPEG);
  const std::string png = RealPicture(dir, FIF_PNG);
  // Without these checks a failed save would put empty files into the picture rows, and they would
  // fail for a misleading reason.
  ASSERT_FALSE(jpeg.empty());
  ASSERT_FALSE(png.empty());
  const std::string script = "<script>document.title = 'ran'; fetch('/904')</script>";
  const std::string html = "<!DOCTYPE html><html><body>" + script + "</body></html>";
  // An SVG is an image to a browser but can carry script, so the table expects it as an attachment
  // and not as a picture.
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>document.title = 'ran'</script></svg>";
  const std::string xml =
      "<?xml version=\"1.0\"?><x:script xmlns:x=\"http://www.w3.org/1999/xhtml\">alert(1)</x:script>";
  const std::string pdf = "%PDF-1.4\n1 0 obj << /JS (app.alert(1)) >> endobj\n";
  using Kind = FileResponse::Kind;
  // The rows fill these fields by position, so a new field belongs at the end or in every row.
  struct Case {
    const char* what;
    std::string bytes;
    std::string name;
    Kind kind;
    std::string type;
    std::string attachment;  // the file name the answer offers to save, "" when shown
  };
  // Rows built with a length keep their NUL bytes: "RIFF", four size bytes and eight more make 16.
  // The GIF and BMP rows give no length, so their text ends at the first NUL, after seven and
  // three bytes, and those must be enough to recognise the format.
  const Case cases[] = {
      {"HTML named .html", html, "x.html", Kind::kSuppliedFile, "application/octet-stream", "x.html"},
      {"HTML named .jpg", html, "x.jpg", Kind::kSuppliedFile, "application/octet-stream", "x.jpg"},
      {"HTML as a friend's thumbnail", html, "thumb_x.html.jpg", Kind::kSuppliedFile, "application/octet-stream",
       "thumb_x.html.jpg"},
      {"SVG", svg, "x.svg", Kind::kSuppliedFile, "application/octet-stream", "x.svg"},
      {"XML", xml, "x.xml", Kind::kSuppliedFile, "application/octet-stream", "x.xml"},
      {"PDF", pdf, "x.pdf", Kind::kSuppliedFile, "application/octet-stream", "x.pdf"},
      {"a script", script, "x.js", Kind::kSuppliedFile, "application/octet-stream", "x.js"},
      {"an empty file", "", "x.png", Kind::kSuppliedFile, "application/octet-stream", "x.png"},
      {"a JPEG cut short before its mark ends", "\xFF\xD8", "x.jpg", Kind::kSuppliedFile,
       "application/octet-stream", "x.jpg"},
      {"a RIFF file that is no WebP", std::string("RIFF\x10\0\0\0AVI LIST", 16), "x.webp", Kind::kSuppliedFile,
       "application/octet-stream", "x.webp"},
      {"a real JPEG named .html", jpeg, "x.html", Kind::kSuppliedFile, "image/jpeg", ""},
      {"a real PNG named .html", png, "x.html", Kind::kSuppliedFile, "image/png", ""},
      {"a real JPEG named .jpg", jpeg, "p.jpg", Kind::kSuppliedFile, "image/jpeg", ""},
      {"GIF 89a", "GIF89a\x01\0\x01\0", "x.txt", Kind::kSuppliedFile, "image/gif", ""},
      {"GIF 87a", "GIF87a\x01\0\x01\0", "x.gif", Kind::kSuppliedFile, "image/gif", ""},
      {"a video's frame, a bitmap", "BM\x36\0\0\0", "frame_v.avi.bmp", Kind::kSuppliedFile, "image/bmp", ""},
      {"WebP", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "x", Kind::kSuppliedFile, "image/webp", ""},
      {"TIFF, Intel order", std::string("II*\0\x08\0\0\0", 8), "x.tif", Kind::kSuppliedFile, "image/tiff", ""},
      {"TIFF, Motorola order", std::string("MM\0*\0\0\0\x08", 8), "x.tiff", Kind::kSuppliedFile, "image/tiff", ""},
      {"an icon", std::string("\0\0\1\0\1\0", 6), "x.ico", Kind::kSuppliedFile, "image/x-icon", ""},
      {"the program's icon", std::string("\0\0\1\0\1\0", 6), "favicon.ico", Kind::kProgramFile, "image/x-icon", ""},
      {"the program's picture", png, "quorvel48.png", Kind::kProgramFile, "image/png", ""},
  };
  for (const Case& c : cases) {
    // Adds the row's description to a failure, as all rows share the same checks.
    SCOPED_TRACE(c.what);
    // Several rows use the same name, such as x.html, so each file is written right before its
    // answer is made and must fully replace the one before.
    const std::string path = dir.File(c.name);
    ASSERT_TRUE(WriteFileBytes(path, c.bytes));
    // The weak pointer is empty because the test reads the status and headers and sends nothing
    // over a connection.
    FileResponse reply(std::weak_ptr<Connection>(), path, c.kind, false);
    EXPECT_EQ(reply.Status(), 200);
    EXPECT_EQ(reply.Header("Content-Type"), c.type);
    // nosniff stops a browser from guessing another type from the bytes, and sandbox keeps scripts
    // from running if the file is opened as a page. Both are expected on pictures and program
    // files too.
    EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reply.Header("Content-Security-Policy"), "sandbox");
    // A row with no attachment name expects the header to read as empty, which means the file is
    // shown and not saved.
    EXPECT_EQ(reply.Header("Content-Disposition"),
              c.attachment.empty() ? "" : "attachment; filename=\"" + c.attachment + "\"");
    // Counts the bytes in the row, so the empty file must answer "0".
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(c.bytes.size()));
  }
}

}  // namespace
