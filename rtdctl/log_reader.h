// The module's log and the server's output as files of a working folder, which the tool only
// reads: it never creates them, and a name someone else put in a shared folder (a FIFO, a
// symbolic link) is skipped, never waited on or followed:
//   lastRecords("/srv/editor", 3)  // the last three records of /srv/editor/OrvoRTD*.log
#pragma once

#include "rtd/system/descriptors.h"

#include "rtd/logging/record_parser.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <memory>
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

/// The last `n` records of the module's log in `folder`, oldest first, each file parsed on its
/// own as `log` does; the newest files are read first, and the older ones only as far as they
/// are needed. A file that is missing, not a regular file or unreadable is left out.
std::vector<Record> lastRecords(const std::string& folder, std::size_t n);

/// A record as `log --json` prints it:
///   {"function":"f","level":"info","line":1,"message":"text","thread":7,"time":"2026-…"}
/// with nulls but the message for lines before a file's first record.
nlohmann::json recordJson(const Record& record);

/// A file opened to be read only by openOwnFile, and kept when the descriptor is a regular file,
/// whoever's; from then on only the descriptor is used.
class ReadOnlyFile {
public:
    enum class State { open, missing, skipped, failed };

    explicit ReadOnlyFile(const std::string& path);

    State state() const { return state_; }
    /// Why it was skipped or failed: "a FIFO, not a regular file", "Permission denied".
    const std::string& why() const { return why_; }
    /// Appends what the file holds past what was read before; false on a read error (why()
    /// says which).
    bool readToEnd(std::string& text);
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

/// One file followed by its name, as tail -F does: when another file takes the name (the log
/// rolled), the one followed so far is read to its end and the new one from its start; a file
/// that shrinks is read again from its start.
class FileFollower {
public:
    explicit FileFollower(std::string path);

    struct Update {
        /// The rest of the file followed before, when `text` starts another one.
        std::string rest;
        /// `text` starts a file from its beginning: another file under the name, or the same
        /// one after it shrank.
        bool restarted = false;
        /// What was added since the last poll; the whole file on the first poll.
        std::string text;
        /// For standard error: what is skipped and why, read errors, a truncated file; each
        /// said once, not again while nothing changes.
        std::vector<std::string> notes;
        /// A file could not be read.
        bool failed = false;
    };
    Update poll();
    /// The file followed now, or nullptr while there is none.
    const ReadOnlyFile* file() const { return file_.get(); }

private:
    void note(Update& update, const std::string& text);

    std::string path_;
    std::unique_ptr<ReadOnlyFile> file_;
    std::string lastNote_;
};

/// The files of one log read once, oldest first, and what stood in the way.
struct LogTexts {
    /// One text per file read, oldest first; none when there is no file at all.
    std::vector<std::string> texts;
    std::vector<std::string> notes;
    bool failed = false;
};

/// Reads the files `names` of `folder` (oldest first): the current one (the last name) through
/// its first poll of `current`, then the rolled ones before it.
LogTexts readLog(const std::string& folder, const std::vector<std::string>& names,
                 FileFollower& current);

}  // namespace RtdCtl
}  // namespace Orvo
