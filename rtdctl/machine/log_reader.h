// The module's log and the server's output as files of a working folder, which the tool only
// reads: it never creates them, and a name someone else put in a shared folder (a FIFO, a
// symbolic link, another user's file, a file with other names) is skipped, never waited on,
// followed or taken for the module's records. Every read is bounded: the last records are read
// from the end in blocks, whatever the file's size, and a whole file is streamed:
//   lastRecords("/srv/editor", 3)  // the last three records of /srv/editor/OrvoRTD*.log
#pragma once

#include "rtd/system/descriptors.h"

#include "rtd/logging/record_parser.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Orvo {
namespace RtdCtl {

using Record = RTD::log::ParsedRecord;

/// The files of the module's log, oldest first: OrvoRTD.5.log ... OrvoRTD.1.log, OrvoRTD.log.
std::vector<std::string> moduleLogFiles();
/// The output of a server the tool started, oldest first: OrvoRTDServer.1.out,
/// OrvoRTDServer.out.
std::vector<std::string> serverOutputFiles();

/// Whose files in `folder` are the module's: this user's; for root, the folder owner's
/// (root reads a user's folder as that user's), unless anyone may write there.
uid_t recordOwner(const std::string& folder);

/// The last `n` records of the module's log in `folder`, oldest first, as `log` shows them; the
/// newest files are read first, from their ends, and the older ones only as far as they are
/// needed. Files that are not `owner`'s own are left out, each named in `notes` when given.
std::vector<Record> lastRecords(const std::string& folder, std::size_t n,
                                std::vector<std::string>* notes = nullptr);

/// A file opened to be read only by openOwnFile, and kept when it is `owner`'s own regular file
/// with one name; from then on only the descriptor is used.
class ReadOnlyFile {
public:
    enum class State { open, missing, skipped, failed };

    ReadOnlyFile(const std::string& path, uid_t owner);

    State state() const { return state_; }
    /// Why it was skipped or failed: "it is a FIFO, not a regular file", "it belongs to user
    /// editor2", "Permission denied".
    const std::string& why() const { return why_; }
    int fd() const { return fd_.get(); }
    /// Where reading goes on.
    off_t offset() const { return offset_; }
    /// Reading goes on from the file's end as it is now, which it gives.
    off_t skipToEnd();
    /// Reading goes on from `offset`.
    void restartAt(off_t offset) { offset_ = offset; }
    /// Appends at most `limit` bytes of what the file holds past what was read before; false on
    /// a read error (why() says which).
    bool readMore(std::string& text, std::size_t limit);
    /// Goes back to the start when the file is now shorter than what was read; whether it did.
    bool rewindIfShrunk();
    /// Whether this is the file of that device and inode.
    bool is(dev_t device, ino_t inode) const;
    bool sameFileAs(const ReadOnlyFile& other) const;

private:
    RTD::UniqueFd fd_;
    State state_ = State::missing;
    std::string why_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    off_t offset_ = 0;
};

/// What stderr says of a file that is not read: "skipping PATH: it belongs to user editor2".
std::string noteFor(const std::string& path, const ReadOnlyFile& file);

/// The lines of bytes 0 to `end` of a file, from the last to the first, read backwards in
/// blocks. A line longer than kLongestLine keeps its start and is marked as cut; a line whose
/// start lies more than kFarthestLineStart back keeps its end instead, and is the last line
/// given.
class LinesBackward {
public:
    static constexpr off_t kFarthestLineStart = 16 * 1024 * 1024;

    LinesBackward(int fd, off_t end);

    struct Line {
        std::string text;  // without its line end
        bool ended = false;
    };
    std::optional<Line> next();
    /// It stopped before the file's start, at a line too long to find the start of.
    bool stoppedShort() const { return stoppedShort_; }

private:
    bool loadBlock(off_t start);
    // Where the line that ends at `end` starts; -1 when that is too far back to look.
    off_t findLineStart(off_t end);

    int fd_;
    off_t lineEnd_;  // the end of the next line to give; -1 when there is none
    bool ended_ = false;
    bool stoppedShort_ = false;
    off_t blockStart_ = -1;
    std::string block_;
};

/// The records of bytes 0 to `end` of a file, from the last to the first: the lines before the
/// first record, and each kLongestRecord bytes of lines without a start, count as records of
/// their own, as RecordSplitter makes them.
class RecordsBackward {
public:
    RecordsBackward(int fd, off_t end) : lines_(fd, end) {}
    std::optional<Record> next();
    bool stoppedShort() const { return lines_.stoppedShort(); }

private:
    LinesBackward lines_;
};

/// One file followed by its name, as tail -F does: when another file takes the name (the log
/// rolled), the one followed so far is read to its end and the new one from its start; a file
/// that shrinks is read again from its start.
class FileFollower {
public:
    FileFollower(std::string path, uid_t owner);

    struct Update {
        /// The rest of the file followed before, when `text` starts another one.
        std::string rest;
        /// `text` starts a file from its beginning: another file under the name, or the same
        /// one after it shrank.
        bool restarted = false;
        /// What was added since the last poll, up to kPollBytes.
        std::string text;
        /// There is more to read now: poll again without waiting.
        bool more = false;
        /// For standard error: what is skipped and why, read errors, a truncated file; each
        /// said once, not again while nothing changes.
        std::vector<std::string> notes;
        /// A file could not be read.
        bool failed = false;
    };
    /// The most one poll reads of a file.
    static constexpr std::size_t kPollBytes = 1024 * 1024;

    /// Opens the file under the name now, if any, to be followed from its end.
    Update openAtEnd();
    Update poll();
    /// The file followed now, or nullptr while there is none.
    const ReadOnlyFile* file() const { return file_.get(); }
    ReadOnlyFile* file() { return file_.get(); }

private:
    void note(Update& update, const std::string& text);

    std::string path_;
    uid_t owner_;
    std::unique_ptr<ReadOnlyFile> file_;
    std::string lastNote_;
};

}  // namespace RtdCtl
}  // namespace Orvo
