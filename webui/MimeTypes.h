#pragma once
// Content types of the files the web server sends, by file extension.
#include <string>

// The type for the text after the path's last dot (exact letter case);
// "application/octet-stream" for any other.
std::string GetMimeType(const std::string& path);
