// Path helpers of the upload: the user's private temporary folder, joining,
// splitting, and creating folders. Linux paths are byte strings, Windows
// paths UTF-8 (turned into UTF-16 at the system call); the Qt application
// converts to and from UTF-8 at its edge. On Windows "\" separates folders
// as "/" does.
#pragma once

#include <string>

class TPath {
public:
    // "$TMPDIR/zorvinka-<uid>/" ("/tmp" when TMPDIR is unset, empty or not
    // absolute), created with mode 0700 when missing; on Windows the user's
    // temporary folder (GetTempPathW, long names) and "\". It is returned even when
    // the folder is unusable (a link, another owner, open to others): the
    // archive writer refuses to work there, and that refusal is the error the
    // user sees when packing fails.
    static std::string GetTempPath();

    // The folder GetTempPath returns, without its trailing separator.
    static std::string PrivateTempRoot();

    // Path1 + "/" + Path2 with exactly one separator between them; Path2 alone
    // when it is absolute (common::IsAbsolutePath). With ValidateParams a NUL byte (the only byte a
    // Linux path cannot hold) raises FileSystemError. On Windows the separator
    // is "\" and the whole result is spelled natively, every "/" a "\".
    static std::string DoCombine(const std::string& Path1, const std::string& Path2, bool ValidateParams);

    // Everything before the last separator; the root keeps its separator
    // ("/a" -> "/", "C:/a" -> "C:/"); "" when there is no separator.
    static std::string GetDirectoryName(const std::string& FileName);

    // The name after the last separator, cut before its last "." (".opx" -> "").
    static std::string GetFileNameWithoutExtension(const std::string& FileName);
};

// mkdir -p. Inside the private temporary folder every folder from the root
// down is made with mode 0700 (whatever the umask) when missing and must pass
// the writer's privacy check, else false; elsewhere 0777 less the umask. On
// Windows "inside" ignores case and takes either separator.
bool ForceDirectories(const std::string& Dir);
