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

#include <limits>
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

/// What one read from a file asks for.
constexpr std::size_t kReadBlock = 64 * 1024;
/// The most a read of the last N records (lines) keeps (keptBytes): past it the read stops
/// before older records, and says so. The module's whole log, rolled five times, is 6 MB of
/// text, about 12 MiB kept.
constexpr std::size_t kMostKeptBytes = 16 * 1024 * 1024;

/// What a record kept counts against kMostKeptBytes: its text and the record itself, so that a
/// million empty lines kept as lines count for what they cost. (`log` keeps the text or the
/// message, whichever it shows; status both, for its five records.)
inline std::size_t keptBytes(const Record& record) {
    return sizeof(Record) + record.text.size();
}

/// The most of a record status shows, of its text as of its message: past it, the record is
/// cut (cutRecord), as a line is past RTD::log::kLongestLine.
constexpr std::size_t kLongestShownRecord = RTD::log::kLongestLine;

/// Cuts the record's text and message to `most` bytes each, at the start of a character, and
/// says what is cut after them: "... [... record cut: 983040 more bytes]" (the text keeps its
/// last line end). A record no longer than that is left as it is.
void cutRecord(Record& record, std::size_t most);

/// Why a read from the end stopped before what was asked.
enum class ReadStop {
    none,
    lineTooLong,  // a line starts farther back than LinesBackward::kFarthestLineStart
    keptEnough,   // the records kept hold kMostKeptBytes
    fileShrank,   // the file was cut shorter while read, again after it was read anew
};

/// What stderr says of it: "what comes before a line longer than 16 MiB is not read", "records
/// older than the last 12 (16 MiB) are not read: log without -n shows them all".
std::string readStopNote(ReadStop stop, const std::string& path, std::size_t kept);

/// The last `n` records of the module's log in `folder`, oldest first, as `log` shows them; the
/// newest files are read first, from their ends, and the older ones only as far as they are
/// needed. Files that are not `owner`'s own are left out, each named in `notes` when given, as
/// is a read that stopped short (readStopNote). Each record is kept cut to `mostShown` bytes
/// (cutRecord; status keeps kLongestShownRecord).
std::vector<Record> lastRecords(const std::string& folder, std::size_t n,
                                std::vector<std::string>* notes = nullptr,
                                std::size_t mostShown = std::numeric_limits<std::size_t>::max());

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

/// The lines of bytes `begin` to `end` of a file, from the last to the first, read backwards in
/// blocks of kReadBlock, each block read once. A line longer than kLongestLine keeps its start
/// and is marked as cut; a line whose start lies more than kFarthestLineStart back keeps its
/// end instead, and is the last line given. A file that turns out shorter than `end` (cut
/// while read) or cannot be read ends the lines there, never giving a line made of what is
/// missing.
class LinesBackward {
public:
    static constexpr off_t kFarthestLineStart = 16 * 1024 * 1024;

    LinesBackward(int fd, off_t end, off_t begin = 0);

    struct Line {
        std::string text;  // without its line end
        bool ended = false;
    };
    std::optional<Line> next();
    /// Passes over up to `most` empty lines that come next, as next() would give them one by
    /// one, as far as the block read last holds them; how many.
    std::size_t skipEmptyLines(std::size_t most);
    /// It stopped before the file's start, at a line too long to find the start of.
    bool stoppedShort() const { return stoppedShort_; }
    /// It stopped because the file is shorter than `end` now, or could not be read.
    bool shrank() const { return shrank_; }

private:
    bool loadBlock(off_t start);
    // Where the line that ends at `end` starts; -1 when that is too far back to look, or when
    // the file shrank (shrank_).
    off_t findLineStart(off_t end);
    // Bytes `from` to `to` into `text`: false, and shrank_, when fewer came.
    bool readAll(off_t from, off_t to, std::string& text);

    int fd_;
    off_t begin_;
    off_t end_;
    off_t lineEnd_;  // the end of the next line to give; -1 when there is none
    bool ended_ = false;
    bool stoppedShort_ = false;
    bool shrank_ = false;
    off_t blockStart_ = -1;
    std::string block_;
};

/// The records of bytes 0 to `end` of a file, from the last to the first: the lines before the
/// first record, and each kLongestRecord bytes of lines without a start, count as records of
/// their own, as RecordSplitter makes them. With `wanted`, only the records it lets through
/// are made and given; the others are passed over.
class RecordsBackward {
public:
    RecordsBackward(int fd, off_t end, RTD::log::RecordWanted wanted = {})
        : lines_(fd, end), wanted_(std::move(wanted)) {}
    std::optional<Record> next();
    bool stoppedShort() const { return lines_.stoppedShort(); }
    bool shrank() const { return lines_.shrank(); }

private:
    LinesBackward lines_;
    RTD::log::RecordWanted wanted_;
};

/// Reads a file from `end` backwards with `read`, given the descriptor and the end, which
/// returns how its read ended, or nullopt when the file shrank under it: the file is then read
/// again from its new end, having dropped what it took from it (a few times, then the file is
/// said to have changed: fileShrank).
///   ReadStop stop = readFromTheEnd(file, file.skipToEnd(), [&](int fd, off_t end) { ... });
template <typename Read>
ReadStop readFromTheEnd(ReadOnlyFile& file, off_t end, Read read) {
    for (int attempt = 0;; ++attempt) {
        const std::optional<ReadStop> stop = read(file.fd(), end);
        if (stop) {
            return *stop;
        }
        if (attempt == 2) {
            return ReadStop::fileShrank;
        }
        end = file.skipToEnd();
    }
}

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
