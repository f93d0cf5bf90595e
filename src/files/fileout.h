// Writing an output file so that a failure never leaves a damaged or foreign file behind, and
// the checks of standard output. The rules (the Python tools' fileout.py follows the same):
// refuse a target that exists and is not a regular file, and one that is the same file as an
// input; write a temporary beside the target with an unpredictable name, created exclusively
// (never through a link); flush and sync it; keep the target's permission bits (a new file
// gets 0666 less the umask); rename it into place; remove the temporary on every failure and
// on SIGINT or SIGTERM. A link to a regular file is written through: its target is replaced
// and the link stays.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// Why an output cannot be written.
enum class OutputFault {
    kNone,
    kEmptyName,
    kNoFolder,
    kFolderNotWritable,
    kNameTooLong,
    kNotRegular,
    kSameAsInput,
    kWriteFailed,  // found only while writing (a full disk, an input/output error)
};

// The temporary is ".NAME.XXXXXX.tmp" beside NAME: this many bytes longer than the name.
constexpr size_t kTemporaryExtraBytes = 12;

// The file a write to `path` replaces: links followed (also a link to a file that does not
// exist yet); `path` itself when it is not a link.
std::string outputTarget(const std::string& path);

// Whether `path` can be written by writeFileAtomically, checked without writing anything:
// the folder exists and is writable, the name leaves room for the temporary's suffix, an
// existing file is a regular one and none of `inputs`.
OutputFault checkOutput(const std::string& path, const std::vector<std::string>& inputs);

// Replaces `path` with `contents` by the rules above; kNone on success. Nothing is left behind
// on failure.
OutputFault writeFileAtomically(const std::string& path, const std::string& contents,
                                const std::vector<std::string>& inputs);

// True when standard output was closed when the process started (its descriptor is free, so
// the next file opened would take its place). Standard input and error, when closed, are
// opened on /dev/null instead.
bool standardOutputClosed();

// Whether everything written to `os` reached its file: flushes it and tests its state.
bool streamWritten(std::ostream& os);
