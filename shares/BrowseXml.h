#pragma once
// The lines of the browse listing that friends' clients read: one element
// per line, "\n" line ends, names HTML-escaped, attributes in a fixed order.
// Friends' readers look for attribute names as substrings of a line, so a
// name that holds one of them (or a line break or another control
// character) could not be read back as written; such names are never put
// into a listing (platform::IsListableName).
#include <cstdint>
#include <string>
#include <string_view>

namespace browse_xml {

inline constexpr const char* kIndexingAnswer = "<response indexing=\"1\"/>\n";
inline constexpr const char* kResponseEnd = "</response>\n";
inline constexpr const char* kElementEnd = "</file>\n";

// The opening line of an answer: T, this user's uuid, 1 for incremental.
std::string ResponseStartLine(std::int64_t browseTime, const std::string& uuid, bool incremental);

// Numbers come as the decimal text stored (empty for none), as friends
// expect: a folder without a stored size says size="".
std::string ShareStartLine(const std::string& name, const std::string& folders, const std::string& files,
                           const std::string& size, std::int64_t aTime);
// mTime empty: left out.
std::string FolderStartLine(const std::string& name, const std::string& mTime, const std::string& size,
                            const std::string& folders, const std::string& files, std::int64_t aTime, bool deleted);
std::string FileLine(const std::string& name, const std::string& size, const std::string& mTime,
                     const std::string& hash, std::int64_t aTime, bool deleted);

}  // namespace browse_xml
