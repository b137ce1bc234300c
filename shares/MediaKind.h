#pragma once
#include <string>

enum MediaKind { kMediaPhoto = 0, kMediaVideo = 1, kMediaNone = 2 };

// By the text after the last "." of the path (the whole path without one), ignoring case.
MediaKind GetMediaKind(const std::string& path);
