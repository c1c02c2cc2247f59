// Files that are replaced whole: a crash or a full disk during a rewrite leaves the
// previous file as it was, never a cut-off one.
#pragma once

#include <cstdio>
#include <functional>

namespace zvk {

// How far a replaced file has gone when writeFileAtomically returns.
enum class Durability {
    // On the device: the new file survives a power loss (the files a run ends with).
    Device,
    // With the operating system: the new file survives a crash of the process, and
    // after a power loss the name holds the old file or the new one, never a part.
    System,
};

// Called with `path` and its complete temporary file just before that replaces
// `path` (tests stop the process there, inside a rewrite). Null: nothing.
using ReplaceHook = void (*)(const wchar_t* path, const wchar_t* temporary);

// Writes `path` through a temporary file beside it ("<path>.XXXXXX.tmp", a new name
// created exclusively, so that nothing planted under a name we would use is
// written through): `write` fills the open temporary file and returns 0 or an error
// code; the file is then flushed (as far as `durability` says) and moved over
// `path` in one step, which replaces whatever `path` was, a link included. On any
// failure `path` keeps its previous content (or stays absent) and the temporary
// file is removed. `beforeReplace` is called just before the move. Returns 0 or the
// operating system's error code.
int writeFileAtomically(const wchar_t* path, const std::function<int(FILE*)>& write,
                        Durability durability = Durability::Device, ReplaceHook beforeReplace = nullptr);

} // namespace zvk
