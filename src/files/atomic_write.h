// Files that are replaced whole: a crash or a full disk during a rewrite leaves the
// previous file as it was, never a cut-off one.
#pragma once

#include <cstdio>
#include <functional>

namespace zvk {

// Writes `path` through a temporary file beside it ("<path>.tmp"): `write` fills the
// open temporary file and returns 0 or an error code; the file is then flushed to the
// device and moved over `path` in one step. On any failure `path` keeps its previous
// content (or stays absent) and the temporary file is removed. Returns 0 or the
// operating system's error code.
int writeFileAtomically(const wchar_t* path, const std::function<int(FILE*)>& write);

// Test hook: called with `path` once its temporary file is complete and before it
// replaces `path`, so a test can stop the process inside a rewrite. Null: none.
using ReplaceHook = void (*)(const wchar_t* path);
void setReplaceHook(ReplaceHook hook);

} // namespace zvk
