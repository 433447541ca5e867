// The output of a conversion on Windows and how it replaces the file of
// that name. At every moment one complete version of the output is on disk:
// - By rename: the records go into a temporary file created new in the
//   output's folder, flushed, and put in the output's place: moved to a
//   free name (which fails if a file appeared there meanwhile), or put over
//   the old file by ReplaceFileW, which gives the new file the old one's
//   attributes and security and moves the old one to a backup name; the
//   backup goes once it is seen to be the file that was checked.
// - In place, where a rename would lose something: the output has other
//   hard links, or is a link itself, or its folder takes no new file. A
//   complete copy of the old content is kept first, beside it or in the
//   user's temporary folder; the records are written into the file itself,
//   held open so that no other program may write it, rename it or remove it
//   meanwhile; on any failure the old content is put back from the copy.
// Just before the output is replaced, it is compared with what the check
// saw (volume, index, links, change and write times, length); if another
// program saved, replaced or created it meanwhile, it is left alone. A file
// of the program's own that cannot be removed is named.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/files.h"
#include "files/windows/win_identity.h"

// Checks the output a full path names against the document, then opens the
// file the records go into: a temporary file beside the output, or the
// output itself when it is written in place. Nothing is created when the
// check refuses.
files_outcome win_output_prepare(const wchar_t* path, const win_identity& document);
// Whether the output is written in place, with a copy of its old content.
bool win_output_in_place();
// In place: the complete copy of the old content, on disk before the output
// is touched. A copy that cannot be made leaves everything as it was.
files_outcome win_output_start_in_place();
// Every byte of the output goes through here, at its place in the file.
bool win_output_put(const uint8_t* bytes, size_t size);
// Puts the new output in place after a conversion that ended with outcome
// (done commits, anything else aborts), or leaves or puts back the old one;
// the outcome to report.
files_outcome win_output_finish(files_outcome outcome);
// A file of the conversion's own that stays, as the screen shows its path;
// empty when none stays.
const char* win_output_left_behind();
// The same file by its full path.
const wchar_t* win_output_left_behind_path();
// What a way out of the program in the middle of a conversion runs: the
// writes stop, the temporary file goes, an output written in place gets
// its old content back. Run on the main thread, or with it stopped. False
// when no conversion was under way; else true, with what became of the
// output in *outcome (as win_output_finish gives it for a failed write).
bool win_output_guard_run(files_outcome* outcome);
// The output's full path, as the check was given it.
const wchar_t* win_output_path();
