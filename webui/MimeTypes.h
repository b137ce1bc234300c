#pragma once
// Content types of the files the web server sends: by extension for the
// program folder's own files, by the first bytes for every other file.
#include <cstddef>
#include <string>
#include <string_view>

// The type for the text after the path's last dot (exact letter case);
// "application/octet-stream" for any other. Only for the program's own
// files: a name says nothing of what a user's or a friend's file holds.
std::string GetMimeType(const std::string& path);

// Bytes PictureMimeType needs from the start of a file to tell every kind apart.
constexpr std::size_t kPictureHeadBytes = 12;

// The picture type that the file's first bytes (its magic number) show:
// JPEG, PNG, GIF, BMP (a video's frame too), WebP, TIFF or ICO; "" for
// anything else, whatever the file is called.
std::string PictureMimeType(std::string_view head);
