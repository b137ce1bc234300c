/*
 * Converts the updater's state to and from the bytes of its state file. Serialize appends the
 * fields through PutInt and PutText, and Parse takes them back in the same order with a Reader
 * that moves a position forward, so the two must change together.
 */
#include "client/UpdateState.h"

#include "platform/NameRules.h"

namespace {

void PutInt(std::string& out, std::int32_t value) {
  // Shifting the unsigned form keeps negative values well defined. 258 is written as the bytes 2,
  // 1, 0, 0.
  const auto bits = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((bits >> shift) & 0xff));
}

void PutText(std::string& out, const std::string& text) {
  PutInt(out, static_cast<std::int32_t>(text.size()));
  out += text;
}

class Reader {
 public:
  explicit Reader(const std::string& bytes) : m_bytes(bytes) {}

  bool Int(std::int32_t& value) {
    // m_at never passes the end, so this subtraction cannot wrap around.
    if (m_bytes.size() - m_at < 4) return false;
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
      bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(m_bytes[m_at + i])) << (8 * i);
    }
    m_at += 4;
    value = static_cast<std::int32_t>(bits);
    return true;
  }

  // A length that is not positive or not below the file's size leaves the
  // value as it was, as the reader always did.
  bool Text(std::string& value) {
    std::int32_t length = 0;
    if (!Int(length)) return false;
    if (length <= 0 || static_cast<std::uint64_t>(length) >= m_bytes.size()) return true;
    if (m_bytes.size() - m_at < static_cast<std::size_t>(length)) return false;
    value = m_bytes.substr(m_at, static_cast<std::size_t>(length));
    m_at += static_cast<std::size_t>(length);
    return true;
  }

 private:
  // Only a reference is held, so the string must outlive the Reader.
  const std::string& m_bytes;
  std::size_t m_at = 0;
};

}  // namespace

std::string UpdateState::Serialize() const {
  std::string out;
  PutInt(out, lastCheck);
  PutInt(out, mode);
  PutInt(out, scheduledWeekday);
  PutText(out, installerFile);
  PutText(out, latestVersion);
  PutText(out, latestBuild);
  PutInt(out, installerWaiting ? 1 : 0);
  return out;
}

bool UpdateState::Parse(const std::string& bytes) {
  Reader reader(bytes);
  std::int32_t ignoredMode = 0;
  std::int32_t waiting = 0;
  std::string installer = installerFile;
  // The chain stops at the first read that fails, and the later fields keep their values.
  const bool complete = reader.Int(lastCheck) && reader.Int(ignoredMode) && reader.Int(scheduledWeekday) &&
                        reader.Text(installer) && reader.Text(latestVersion) && reader.Text(latestBuild) &&
                        reader.Int(waiting);
  // The updater builds a path in its folder from this name, so it must not lead elsewhere.
  installerFile = installer.empty() || platform::IsSafePathComponent(installer) ? installer : std::string();
  // 0 makes Updater::Init choose the current weekday.
  if (scheduledWeekday < 0 || scheduledWeekday > 7) scheduledWeekday = 0;
  if (complete) installerWaiting = waiting != 0;
  return complete;
}
