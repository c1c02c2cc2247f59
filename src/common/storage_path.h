// Paths of the files the driver writes into the storage folder: the folder, "/"
// and the file's name, in one buffer of PathBufferUnits.
#pragma once

#include <cstddef>
#include <cwchar>

#include "common/driver_codes.h"

namespace zvk {

// The longest name a file gets in the storage folder.
constexpr size_t LongestStorageFileName = sizeof("irdata_ifg.spc") - 1;
// The longest storage folder accepted: the path of every file in it, "/" between,
// still fits the buffer. A longer folder is refused whole, never cut.
constexpr size_t MaxStorageFolderChars = PathBufferUnits - 2 - LongestStorageFileName;

struct StoragePath {
    wchar_t text[PathBufferUnits] = {};
    const wchar_t* c_str() const { return text; }
};

// `folder`/`name`; a folder of at most MaxStorageFolderChars always fits, a longer
// one gives an empty path.
inline StoragePath storagePath(const wchar_t* folder, const wchar_t* name) {
    StoragePath path;
    const int n = swprintf(path.text, PathBufferUnits, L"%ls/%ls", folder, name);
    if (n < 0 || n >= PathBufferUnits) path.text[0] = 0;
    return path;
}

} // namespace zvk
