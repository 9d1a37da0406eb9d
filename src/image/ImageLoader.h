#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "image/ImageSlot.h"

// Last-write time of a file in the platform's file-time form; false when no
// file is there. A folder counts as none: it is never an image.
bool FindFileTime(const std::filesystem::path& path, FileTime& time);

// True when the path names an existing file that is not a directory.
bool IsExistingFile(const std::filesystem::path& path);

// Loads an image file into one region's buffer and slot: Intel HEX when the
// text after the path's last '.' is "hex" in any case, raw binary otherwise.
// The caller has set the slot's size and checksum to 0. `showMessage` raises
// the window's message box (caption "Error").
bool LoadImageFile(const std::filesystem::path& path, Region region, ImageBuffer& buffer,
                   ImageSlot& slot, std::uint32_t dataFlashBase,
                   const std::function<void(const std::string&)>& showMessage);
