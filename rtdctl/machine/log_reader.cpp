/*
 * Reads the module's log and the server's output in a folder without writing anything there. A
 * file is opened only when openOwnFile judges it the expected owner's, and it is then read at
 * explicit offsets with pread. lastRecords walks the rolled log files from newest to oldest:
 * LinesBackward reads each file backward line by line, and RecordsBackward joins those lines into
 * records until n records are gathered or a byte budget is spent. FileFollower follows one file
 * name for appended text, noticing a truncation and a new file taking the name.
 */
#include "rtdctl/machine/log_reader.h"

#include "rtd/logging/record_format.h"
#include "rtd/settings/severity_names.h"
#include "rtd/system/own_file.h"
#include "rtdctl/cli/output.h"
#include "rtdctl/machine/users.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Orvo {
namespace RtdCtl {
namespace {

// The server's output file; serverOutputFiles gives it after its one rolled copy.
constexpr const char* kServerOutput = "OrvoRTDServer.out";
constexpr std::size_t kBlock = kReadBlock;

// Reads bytes `from` to `to` into `bytes`; false on an error. A file that shrank gives less.
bool readRange(int fd, off_t from, off_t to, std::string& bytes) {
    // A range whose end is before its start reads nothing.
    bytes.resize(static_cast<std::size_t>(std::max<off_t>(0, to - from)));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            ::pread(fd, bytes.data() + got, bytes.size() - got, from + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The end of the file before `to` keeps what was read and returns true; callers compare
        // the size to see that the file shrank.
        if (n <= 0) {
            bytes.resize(got);
            return n == 0;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string noteFor(const std::string& path, const ReadOnlyFile& file) {
    return (file.state() == ReadOnlyFile::State::skipped ? "skipping " : "cannot read ") + path +
           ": " + file.why();
}

std::vector<std::string> moduleLogFiles() {
    std::vector<std::string> names;
    // Listed oldest first, from the highest roll index down, with the current log last;
    // lastRecords walks the list in reverse.
    for (std::size_t index = RTD::log::kRolledFiles; index > 0; --index) {
        names.push_back(RTD::log::rolledFileName(RTD::log::kLogFileName, index));
    }
    names.emplace_back(RTD::log::kLogFileName);
    return names;
}

std::vector<std::string> serverOutputFiles() {
    return {RTD::log::rolledFileName(kServerOutput, 1), kServerOutput};
}

uid_t recordOwner(const std::string& folder) {
    const uid_t self = ::geteuid();
    struct stat info {};
    // A user other than root reads only its own files, as does root when stat fails.
    if (self != 0 || ::stat(folder.c_str(), &info) != 0) {
        return self;
    }
    // A folder anyone may write to holds files of anyone: there, root's are root's.
    const bool shared = (info.st_mode & S_IWOTH) != 0;
    return shared ? self : info.st_uid;
}

ReadOnlyFile::ReadOnlyFile(const std::string& path, uid_t owner) {
    RTD::OwnFile file = RTD::openOwnFile(path.c_str(), O_RDONLY, 0, owner);
    switch (file.verdict) {
        case RTD::FileVerdict::ours:
            // The device and inode are kept so that identity checks compare files rather than
            // names.
            fd_ = std::move(file.fd);
            state_ = State::open;
            device_ = file.info.st_dev;
            inode_ = file.info.st_ino;
            return;
        case RTD::FileVerdict::missing:
            state_ = State::missing;
            break;
        case RTD::FileVerdict::link:
        case RTD::FileVerdict::notRegular:
        case RTD::FileVerdict::hardLinked:
        case RTD::FileVerdict::foreign:
            // Anyone could have written these: none of it is the module's.
            state_ = State::skipped;
            why_ = RTD::whyNotOurs(file, userName(file.info.st_uid));
            return;
        case RTD::FileVerdict::unusable:
            state_ = State::failed;
            break;
    }
    // A missing or unusable file is explained by its errno text.
    why_ = std::strerror(file.error);
}

off_t ReadOnlyFile::skipToEnd() {
    struct stat info {};
    // When fstat fails, the offset stays where it was.
    if (fd_ && ::fstat(fd_.get(), &info) == 0) {
        offset_ = info.st_size;
    }
    return offset_;
}

// Appends up to `limit` bytes from the kept offset, in pieces of at most kBlock, advancing the
// offset. Reaching the end of the file is success even when nothing was read; an error keeps the
// bytes already got and records why.
bool ReadOnlyFile::readMore(std::string& text, std::size_t limit) {
    if (!fd_) {
        return false;
    }
    // Read into `text` itself, past what it holds.
    const std::size_t before = text.size();
    text.resize(before + limit);
    std::size_t got = 0;
    while (got < limit) {
        const ssize_t n =
            ::pread(fd_.get(), text.data() + before + got, std::min(limit - got, kBlock), offset_);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why_ = std::strerror(errno);
            text.resize(before + got);
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
        offset_ += n;
    }
    text.resize(before + got);
    return true;
}

bool ReadOnlyFile::rewindIfShrunk() {
    struct stat info {};
    // A size equal to the offset is not a truncation; only a smaller one sends the reading back to
    // 0.
    if (!fd_ || ::fstat(fd_.get(), &info) != 0 || info.st_size >= offset_) {
        return false;
    }
    offset_ = 0;
    return true;
}

bool ReadOnlyFile::is(dev_t device, ino_t inode) const {
    // Only an open file has an identity, so a missing or skipped file never matches.
    return state_ == State::open && device_ == device && inode_ == inode;
}

bool ReadOnlyFile::sameFileAs(const ReadOnlyFile& other) const {
    return other.state_ == State::open && is(other.device_, other.inode_);
}

// --- From the end --------------------------------------------------------------------------

std::string readStopNote(ReadStop stop, const std::string& path, std::size_t kept) {
    // Empty for `none`.
    switch (stop) {
        case ReadStop::lineTooLong:
            return "what comes before a line longer than " +
                   std::to_string(LinesBackward::kFarthestLineStart / (1024 * 1024)) +
                   " MiB is not read";
        case ReadStop::keptEnough:
            return "records older than the last " + std::to_string(kept) + " (" +
                   std::to_string(kMostKeptBytes / (1024 * 1024)) +
                   " MiB) are not read: log without -n shows them all";
        case ReadStop::fileShrank:
            return path + " was cut shorter while it was read: what comes before is not read";
        case ReadStop::none:
            break;
    }
    return {};
}

LinesBackward::LinesBackward(int fd, off_t end, off_t begin)
    : fd_(fd), begin_(begin), end_(end), lineEnd_(end > begin ? end : -1) {
    std::string last;
    if (end > begin && readAll(end - 1, end, last) && last == "\n") {
        lineEnd_ = end - 1;
        ended_ = true;
    }
}

bool LinesBackward::readAll(off_t from, off_t to, std::string& text) {
    // A short read is taken as the file having shrunk, and it ends every further line.
    if (!readRange(fd_, from, to, text) || static_cast<off_t>(text.size()) < to - from) {
        shrank_ = true;
        lineEnd_ = -1;
        return false;
    }
    return true;
}

bool LinesBackward::loadBlock(off_t start) {
    if (blockStart_ == start) {
        return true;
    }
    // Cleared first, so a failed read never leaves the old block seeming valid.
    blockStart_ = -1;
    if (!readAll(start, std::min(start + static_cast<off_t>(kBlock), end_), block_)) {
        return false;
    }
    blockStart_ = start;
    return true;
}

// Searches back from `end` a block at a time and returns the offset just past the nearest newline,
// or begin_. It returns -1 when more than kFarthestLineStart bytes have been searched or a read
// fails.
off_t LinesBackward::findLineStart(off_t end) {
    const off_t block = static_cast<off_t>(kBlock);
    for (off_t at = end; at > begin_;) {
        if (end - at >= kFarthestLineStart) {
            return -1;
        }
        // Blocks are aligned: for a block size of 4096, at = 10000 gives start 8192, so adjacent
        // searches reuse the loaded block.
        const off_t start = (at - 1) / block * block;
        if (!loadBlock(start)) {
            return -1;
        }
        const off_t from = std::max(start, begin_);
        const char* searched = block_.data() + (from - start);
        const void* lineEnd = ::memrchr(searched, '\n', static_cast<std::size_t>(at - from));
        if (lineEnd != nullptr) {
            return from + (static_cast<const char*>(lineEnd) - searched) + 1;
        }
        at = from;
    }
    return begin_;
}

std::size_t LinesBackward::skipEmptyLines(std::size_t most) {
    std::size_t skipped = 0;
    // Works only when the line before ended, so lineEnd_ sits at a newline, and only within the
    // block already loaded; the newlines it takes count as empty lines.
    if (!ended_ || blockStart_ < 0) {
        return 0;
    }
    const off_t blockEnd = blockStart_ + static_cast<off_t>(block_.size());
    while (skipped < most && lineEnd_ > begin_ && lineEnd_ > blockStart_ && lineEnd_ <= blockEnd &&
           block_[static_cast<std::size_t>(lineEnd_ - 1 - blockStart_)] == '\n') {
        lineEnd_ -= 1;
        ++skipped;
    }
    return skipped;
}

std::optional<LinesBackward::Line> LinesBackward::next() {
    if (lineEnd_ < 0) {
        return std::nullopt;
    }
    Line line;
    line.ended = ended_;
    if (lineEnd_ > begin_ && lineEnd_ > blockStart_ && blockStart_ >= 0 &&
        lineEnd_ <= blockStart_ + static_cast<off_t>(block_.size()) &&
        block_[static_cast<std::size_t>(lineEnd_ - 1 - blockStart_)] == '\n') {
        // An empty line, in the block already read: a file of line ends costs no search.
        lineEnd_ -= 1;
        ended_ = true;
        return line;
    }
    // A shrunk file ends the reading with no line, whatever the search found.
    const off_t start = findLineStart(lineEnd_);
    if (shrank_) {
        return std::nullopt;
    }
    const off_t longest = static_cast<off_t>(RTD::log::kLongestLine);
    const off_t kept = static_cast<off_t>(RTD::log::kCutLineKept);
    // With no start within reach, the line's last kCutLineKept bytes are shown after a note, and
    // the reading stops there.
    if (start < 0) {
        std::string end;
        if (!readAll(std::max<off_t>(begin_, lineEnd_ - kept), lineEnd_, end)) {
            return std::nullopt;
        }
        line.text = "[... line cut: it starts more than " +
                    std::to_string(kFarthestLineStart / (1024 * 1024)) + " MiB back] " + end;
        stoppedShort_ = true;
        lineEnd_ = -1;
        return line;
    }
    const off_t length = lineEnd_ - start;
    // A line longer than kLongestLine keeps its first kCutLineKept bytes, and the mark counts the
    // rest.
    const off_t shown = length > longest ? kept : length;
    if (blockStart_ >= 0 && start >= blockStart_ &&
        start + shown <= blockStart_ + static_cast<off_t>(block_.size())) {
        // Within the block read to find its start: most lines.
        line.text.assign(block_, static_cast<std::size_t>(start - blockStart_),
                         static_cast<std::size_t>(shown));
    } else if (!readAll(start, start + shown, line.text)) {
        return std::nullopt;
    }
    if (length > longest) {
        line.text += RTD::log::lineCutMark(static_cast<std::uint64_t>(length - kept));
    }
    lineEnd_ = start > begin_ ? start - 1 : -1;  // -1 at the start
    ended_ = true;
    return line;
}

// Gathers lines backward until one parses as a record's start; the lines after it are that
// record's continuation lines. A record the filter rejects is dropped and gathering starts over.
std::optional<Record> RecordsBackward::next() {
    // Newest line first, each with its line end, one after the other in `lines`: the lengths
    // of lines, each length given for as many lines as follow one another with it.
    struct Run {
        std::size_t length;
        std::size_t lines;
    };
    std::string lines;
    std::vector<Run> lengths;
    for (;;) {
        std::optional<bool> wanted;  // known once the record's start is
        while (std::optional<LinesBackward::Line> line = lines_.next()) {
            if (!line->text.empty()) {
                if (const auto start = RTD::log::recordStart(line->text)) {
                    wanted = !wanted_ || wanted_(start->time, start->severity);
                }
            }
            if (line->ended) {
                line->text += '\n';
            }
            lines += line->text;
            lengths.push_back({line->text.size(), 1});
            // A record longer than kLongestRecord is closed where it stands, even without its
            // start line.
            if (wanted || lines.size() > RTD::log::kLongestRecord) {
                break;
            }
            // A run of empty lines (a file of line ends) is taken at once.
            if (const std::size_t empty =
                    lines_.skipEmptyLines(RTD::log::kLongestRecord + 1 - lines.size())) {
                lines.append(empty, '\n');
                lengths.push_back({1, empty});
                if (lines.size() > RTD::log::kLongestRecord) {
                    break;
                }
            }
        }
        // Nothing left to read, or a file that shrank, gives no record.
        if (lengths.empty() || lines_.shrank()) {
            return std::nullopt;
        }
        if (!wanted) {
            // Lines with no start line, at the file's start or cut by length, are judged with no
            // time and Severity::none.
            wanted = !wanted_ || wanted_({}, RTD::Severity::none);
        }
        if (*wanted) {
            break;
        }
        lines.clear();
        lengths.clear();
    }
    std::string text;
    text.reserve(lines.size());
    // `lines` holds the newest line first, so the runs are taken from the back to restore file
    // order. For example, "b\n" read before "a\n" gives lines "b\na\n" and runs {2,1},{2,1}, which
    // rebuild as "a\nb\n".
    std::size_t at = lines.size();
    for (auto run = lengths.rbegin(); run != lengths.rend(); ++run) {
        at -= run->length * run->lines;
        text.append(lines, at, run->length * run->lines);
    }
    // The splitter parses the rebuilt text afresh into its time, severity and message.
    RTD::log::RecordSplitter splitter;
    splitter.add(text);
    splitter.finish();
    std::vector<Record> records = splitter.take();
    if (records.empty()) {
        return std::nullopt;
    }
    // More than one only when the splitter ended a long record early: the text as one.
    Record record = std::move(records.front());
    for (std::size_t i = 1; i < records.size(); ++i) {
        record.message += "\n" + records[i].message;
        record.text += records[i].text;
    }
    return record;
}

namespace {

// Cuts `text` to `most` bytes, at a character's start, with the mark after it.
void cutText(std::string& text, std::size_t most, bool keepLineEnd) {
    // Text already within `most` is left whole.
    if (text.size() <= most) {
        return;
    }
    std::size_t end = most;
    // Steps back over up to three UTF-8 continuation bytes, so a character is not split.
    for (int back = 0;
         back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) {
        --end;  // within a UTF-8 character
    }
    const bool ended = keepLineEnd && text.back() == '\n';
    // For example, a 10-byte text ending in a newline, cut to 6, gives cut = 10 - 6 - 1 = 3: the
    // kept newline is not counted.
    const std::size_t cut = text.size() - end - (ended ? 1 : 0);
    text.resize(end);
    text += " [... record cut: " + std::to_string(cut) + " more bytes]";
    if (ended) {
        text += '\n';
    }
    // Frees the space the longer text held.
    text.shrink_to_fit();
}

}  // namespace

void cutRecord(Record& record, std::size_t most) {
    cutText(record.text, most, true);
    cutText(record.message, most, false);
}

std::vector<Record> lastRecords(const std::string& folder, std::size_t n,
                                std::vector<std::string>* notes, std::size_t mostShown) {
    const std::vector<std::string> names = moduleLogFiles();
    // For root reading a folder that others cannot write to, the expected owner is the folder's
    // owner.
    const uid_t owner = recordOwner(folder);
    // Newest first. A file rolled while the newer ones were read comes again under an older
    // name: each file is read once.
    std::vector<ReadOnlyFile> read;
    std::vector<Record> newestFirst;
    std::size_t kept = 0;
    // Newest file first, stopping once n records are gathered.
    for (auto name = names.rbegin(); name != names.rend() && newestFirst.size() < n; ++name) {
        const std::string path = folder + "/" + *name;
        ReadOnlyFile file(path, owner);
        if (file.state() != ReadOnlyFile::State::open) {
            if (file.state() != ReadOnlyFile::State::missing && notes != nullptr) {
                notes->push_back(noteFor(path, file));
            }
            continue;
        }
        // A file already read, matched by device and inode, is skipped.
        if (std::any_of(read.begin(), read.end(),
                        [&file](const ReadOnlyFile& before) { return before.sameFileAs(file); })) {
            continue;
        }
        const std::size_t countBefore = newestFirst.size();
        const std::size_t keptBefore = kept;
        const ReadStop stop = readFromTheEnd(
            file, file.skipToEnd(), [&](int fd, off_t end) -> std::optional<ReadStop> {
                // Each call of the reader starts again from what the newer files gave.
                newestFirst.resize(countBefore);
                kept = keptBefore;
                RecordsBackward records(fd, end);
                while (newestFirst.size() < n) {
                    std::optional<Record> record = records.next();
                    if (!record) {
                        break;
                    }
                    cutRecord(*record, mostShown);
                    // Over the byte budget, the reading stops, but at least one record is always
                    // kept.
                    if (kept + keptBytes(*record) > kMostKeptBytes && !newestFirst.empty()) {
                        return ReadStop::keptEnough;
                    }
                    kept += keptBytes(*record);
                    newestFirst.push_back(std::move(*record));
                }
                if (records.shrank()) {
                    return std::nullopt;
                }
                return records.stoppedShort() ? ReadStop::lineTooLong : ReadStop::none;
            });
        read.push_back(std::move(file));
        // Any stop ends the walk across files, since what came before is not known.
        if (stop != ReadStop::none) {
            if (notes != nullptr) {
                notes->push_back(readStopNote(stop, path, newestFirst.size()));
            }
            break;  // what came before is not known
        }
    }
    // Returned oldest first.
    return {std::make_move_iterator(newestFirst.rbegin()),
            std::make_move_iterator(newestFirst.rend())};
}

// --- Following -----------------------------------------------------------------------------

FileFollower::FileFollower(std::string path, uid_t owner) : path_(std::move(path)), owner_(owner) {}

void FileFollower::note(Update& update, const std::string& text) {
    // Repeats of the same note are dropped until lastNote_ is cleared.
    if (text != lastNote_) {
        update.notes.push_back(text);
        lastNote_ = text;
    }
}

FileFollower::Update FileFollower::openAtEnd() {
    Update update;
    auto file = std::make_unique<ReadOnlyFile>(path_, owner_);
    // Only text added after opening is followed; a missing file gives no note, and polls keep
    // trying the name.
    if (file->state() == ReadOnlyFile::State::open) {
        file->skipToEnd();
        file_ = std::move(file);
    } else if (file->state() != ReadOnlyFile::State::missing) {
        note(update, noteFor(path_, *file));
        update.failed = file->state() == ReadOnlyFile::State::failed;
    }
    return update;
}

FileFollower::Update FileFollower::poll() {
    Update update;
    std::string before;  // what the file followed so far added
    if (file_ != nullptr) {
        // A truncated file is read again from 0, and that is reported as a restart.
        if (file_->rewindIfShrunk()) {
            update.restarted = true;
            update.notes.push_back(path_ + ": file truncated");
        }
        if (!file_->readMore(before, kPollBytes)) {
            note(update, noteFor(path_, *file_));
            update.failed = true;
        }
        // A full chunk is returned at once with `more`, leaving the name check for a later poll.
        if (before.size() == kPollBytes) {
            update.text = std::move(before);
            update.more = true;
            return update;
        }
    }
    // Whose the name is now. A name that is gone (a roll under way) keeps the file followed.
    struct stat named {};
    const bool found = ::lstat(path_.c_str(), &named) == 0;
    // A name that is gone, or that still names the followed file, keeps the file. Other lstat
    // errors fall through to opening the name again.
    if ((!found && errno == ENOENT) ||
        (found && file_ != nullptr && file_->is(named.st_dev, named.st_ino))) {
        update.text = std::move(before);
        return update;
    }
    auto next = std::make_unique<ReadOnlyFile>(path_, owner_);
    if (next->state() != ReadOnlyFile::State::open) {
        if (next->state() != ReadOnlyFile::State::missing) {
            note(update, noteFor(path_, *next));
            update.failed = next->state() == ReadOnlyFile::State::failed;
        }
        update.text = std::move(before);
        return update;
    }
    // A new file clears the last note, so the same trouble is reported again if it comes back.
    lastNote_.clear();
    if (file_ != nullptr) {
        // Another file took the name: the one followed so far may have got its last records
        // after the read above.
        file_->readMore(before, kPollBytes - before.size());
        update.rest = std::move(before);
        update.restarted = true;
    } else {
        update.text = std::move(before);
    }
    file_ = std::move(next);
    // Only what is left of the poll's kPollBytes is read from the new file.
    if (!file_->readMore(update.text, kPollBytes - update.text.size())) {
        note(update, noteFor(path_, *file_));
        update.failed = true;
    }
    // `more` tells the caller that the poll filled its bytes and that more may be waiting.
    update.more = update.text.size() + update.rest.size() >= kPollBytes;
    return update;
}

}  // namespace RtdCtl
}  // namespace Orvo
