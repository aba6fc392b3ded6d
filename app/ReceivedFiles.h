// Where the partner's stream resources are stored, the storing itself, and
// the log line of a file that could not be stored. Paths here are UTF-8, in
// the system's own spelling.
#pragma once

#include "common/FileSystemError.h"

#include <QString>

#include <string>

class TStream;
namespace zorvinka::ui {
class WorkProgress;
}  // namespace zorvinka::ui

namespace zorvinka::app {

// The user's Downloads folder as Qt reports it, or "" when there is none.
// Without a Downloads folder of its own Qt reports the home folder; that
// counts as none, so a partner can never replace the shell's start-up files.
std::string DefaultReceivedFilesFolder();

// Writes `content` (null: no bytes) from its first byte into `name` in `folder`,
// replacing a regular file of that name only once the new one is complete and
// flushed; anything else under the name (a symbolic link, a FIFO, a folder) is
// refused and kept, and so is a name the system cannot give a file. Raises
// FileSystemError naming the file, of the failure's kind; a cancel of
// `progress` (if given), seen before the file is started and between its
// chunks, raises ui::WorkCancelled. Either way after one diagnostic line, and
// then nothing of the new file is left and an earlier file of that name is as
// it was.
void StoreReceivedFile(const std::string& folder, const std::string& name, TStream* content,
                       ui::WorkProgress* progress = nullptr);

// Why a file could not be stored, in the log's words.
QString NotStoredReason(common::FileErrorKind kind);

// " - Soubor <name> se nepodařilo uložit: <reason>", the name's control
// characters shown as "?".
QString NotStoredLine(const std::string& name, common::FileErrorKind kind);

}  // namespace zorvinka::app
