// Request targets for the local service's web host: whatever the target, the
// host answers only with a file from below its templates folder, never with
// the file that sits beside the folder, and never crashes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/FuzzWorkFolder.h"
#include "tools/local-service/TemplateFolder.h"

namespace {

const char kSecret[] = "beside the templates";

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// root/secret.txt, root/templates/{page.tp, css/style.css, up -> root}
const localservice::TemplateFolder& Folder() {
  static const std::string root = [] {
    const std::string dir = FuzzWorkFolder();
    Write(dir + "/secret.txt", kSecret);
    mkdir((dir + "/templates").c_str(), 0700);
    mkdir((dir + "/templates/css").c_str(), 0700);
    Write(dir + "/templates/page.tp", "page");
    Write(dir + "/templates/css/style.css", "style");
    if (symlink(dir.c_str(), (dir + "/templates/up").c_str()) != 0) std::abort();
    return dir;
  }();
  static const localservice::TemplateFolder folder(root + "/templates");
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string target(reinterpret_cast<const char*>(data), size);
  for (const char* method : {"GET", "POST"}) {
    const localservice::TemplateReply reply = Folder().Answer(method, target);
    if (reply.status == 200 && reply.body != "page" && reply.body != "style") std::abort();
    if (reply.body.find(kSecret) != std::string::npos) std::abort();
  }
  return 0;
}
