/*
 * Reads the module's log files and the server's output files of a folder without creating or
 * changing anything there. ReadOnlyFile opens one name through openOwnFile, keeps the descriptor
 * of any regular file, and remembers its device, inode and how far it was read. FileFollower polls
 * one name: it reads what the followed descriptor gained, then checks with lstat whether the name
 * still points at that file, and switches to a new file when another one took the name. readLog
 * polls the current file first and then reads the rolled names, and lastRecords reads newest first
 * until it has enough records.
 */
#include "rtdctl/log_reader.h"

#include "rtd/logging/record_format.h"
#include "rtd/settings/severity_names.h"
#include "rtd/system/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Orvo {
namespace RtdCtl {
namespace {

constexpr const char* kServerOutput = "OrvoRTDServer.out";

// What stderr says of a file that is not read.
std::string noteFor(const std::string& path, const ReadOnlyFile& file) {
    // Only a skipped file reads "skipping"; a missing one, one that failed to open and one whose
    // read failed all read "cannot read".
    return (file.state() == ReadOnlyFile::State::skipped ? "skipping " : "cannot read ") + path +
           ": " + file.why();
}

}  // namespace

std::vector<std::string> moduleLogFiles() {
    std::vector<std::string> names;
    // The index runs downward so the list is oldest first: with kRolledFiles of 5 the names go
    // from the .5 name down to the .1 name, and the current name comes last.
    for (std::size_t index = RTD::log::kRolledFiles; index > 0; --index) {
        names.push_back(RTD::log::rolledFileName(RTD::log::kLogFileName, index));
    }
    names.emplace_back(RTD::log::kLogFileName);
    return names;
}

std::vector<std::string> serverOutputFiles() {
    return {RTD::log::rolledFileName(kServerOutput, 1), kServerOutput};
}

ReadOnlyFile::ReadOnlyFile(const std::string& path) {
    RTD::OwnFile file = RTD::openOwnFile(path.c_str(), O_RDONLY, 0, ::geteuid());
    switch (file.verdict) {
        // Any regular file is kept, whoever owns it or however many names it has.
        case RTD::FileVerdict::ours:
        case RTD::FileVerdict::hardLinked:
        case RTD::FileVerdict::foreign:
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
            state_ = State::skipped;
            // This returns early so the reason from the file's mode is kept instead of an errno
            // text.
            why_ = RTD::notARegularFile(file.info.st_mode);
            return;
        case RTD::FileVerdict::unusable:
            state_ = State::failed;
            break;
    }
    // Only missing and unusable files reach this line.
    why_ = std::strerror(file.error);
}

bool ReadOnlyFile::readToEnd(std::string& text) {
    // A file that never opened has no descriptor, and why_ keeps the reason from opening.
    if (!fd_) {
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            // offset_ counts the bytes read so that rewindIfShrunk can compare them with the
            // file's size.
            offset_ += n;
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            why_ = std::strerror(errno);
            return false;
        }
    }
}

bool ReadOnlyFile::rewindIfShrunk() {
    struct stat info {};
    // A file that grew or kept its size is not truncated. If 500 bytes were read and the file now
    // holds 120, it is read again from the start.
    if (!fd_ || ::fstat(fd_.get(), &info) != 0 || info.st_size >= offset_) {
        return false;
    }
    // When lseek fails, offset_ stays as it was, the call returns false, and reading goes on from
    // the descriptor's position.
    offset_ = ::lseek(fd_.get(), 0, SEEK_SET) == 0 ? 0 : offset_;
    return offset_ == 0;
}

bool ReadOnlyFile::is(dev_t device, ino_t inode) const {
    // device_ and inode_ stay 0 unless the file is open, so the state check comes first.
    return state_ == State::open && device_ == device && inode_ == inode;
}

bool ReadOnlyFile::sameFileAs(const ReadOnlyFile& other) const {
    return other.state_ == State::open && is(other.device_, other.inode_);
}

FileFollower::FileFollower(std::string path) : path_(std::move(path)) {}

void FileFollower::note(Update& update, const std::string& text) {
    // Only the last note is compared, so a note that changes and then returns is said again. The
    // truncation note bypasses this check.
    if (text != lastNote_) {
        update.notes.push_back(text);
        lastNote_ = text;
    }
}

FileFollower::Update FileFollower::poll() {
    Update update;
    std::string before;  // what the file followed so far added
    // The followed descriptor is read before the name is checked, so anything written before a
    // roll is not lost.
    if (file_ != nullptr) {
        if (file_->rewindIfShrunk()) {
            update.restarted = true;
            update.notes.push_back(path_ + ": file truncated");
        }
        if (!file_->readToEnd(before)) {
            note(update, noteFor(path_, *file_));
            update.failed = true;
        }
    }
    // Whose the name is now. A name that is gone (a roll under way) keeps the file followed.
    struct stat named {};
    // lstat does not follow links, so a symbolic link put under the name is seen as another file
    // and is then skipped by ReadOnlyFile.
    const bool found = ::lstat(path_.c_str(), &named) == 0;
    if ((!found && errno == ENOENT) ||
        (found && file_ != nullptr && file_->is(named.st_dev, named.st_ino))) {
        update.text = std::move(before);
        return update;
    }
    auto next = std::make_unique<ReadOnlyFile>(path_);
    // When the new name cannot be opened, the old file stays followed. A missing file says
    // nothing, and a skipped file does not set failed.
    if (next->state() != ReadOnlyFile::State::open) {
        if (next->state() != ReadOnlyFile::State::missing) {
            note(update, noteFor(path_, *next));
            update.failed = next->state() == ReadOnlyFile::State::failed;
        }
        update.text = std::move(before);
        return update;
    }
    // After a switch, an earlier problem is reported again if it comes back.
    lastNote_.clear();
    if (file_ != nullptr) {
        // Another file took the name: the one followed so far may have got its last records
        // after the read above.
        file_->readToEnd(before);
        update.rest = std::move(before);
        // rest holds the old file's tail, and text below starts the new file from its first byte.
        update.restarted = true;
    } else {
        update.text = std::move(before);
    }
    file_ = std::move(next);
    // On the first poll this reads the whole file into text.
    if (!file_->readToEnd(update.text)) {
        note(update, noteFor(path_, *file_));
        update.failed = true;
    }
    return update;
}

LogTexts readLog(const std::string& folder, const std::vector<std::string>& names,
                 FileFollower& current) {
    LogTexts log;
    // The current file is opened before the rolled ones, so a rolled name that is already the
    // current file (it rolled meanwhile) can be recognized and skipped.
    FileFollower::Update now = current.poll();
    log.notes = std::move(now.notes);
    log.failed = now.failed;
    // This loop covers every name but the last, which is the current file.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const std::string path = folder + "/" + names[i];
        ReadOnlyFile file(path);
        // A file rolled since the current one was opened is that one, under its new name.
        if (file.state() == ReadOnlyFile::State::missing ||
            (current.file() != nullptr && current.file()->sameFileAs(file))) {
            continue;
        }
        std::string text;
        if (file.state() != ReadOnlyFile::State::open || !file.readToEnd(text)) {
            log.notes.push_back(noteFor(path, file));
            // A skipped file is only noted, and once failed is set it stays set.
            log.failed = log.failed || file.state() != ReadOnlyFile::State::skipped;
            continue;
        }
        log.texts.push_back(std::move(text));
    }
    // Without a current file, texts holds only the rolled files, and may be empty.
    if (current.file() != nullptr) {
        log.texts.push_back(std::move(now.text));
    }
    return log;
}

nlohmann::json recordJson(const Record& record) {
    // An empty time marks lines that came before a file's first record.
    if (record.time.empty()) {
        return {{"time", nullptr},     {"level", nullptr}, {"thread", nullptr},
                {"function", nullptr}, {"line", nullptr},  {"message", record.message}};
    }
    return {{"time", record.time},     {"level", nlohmann::json(record.severity)},
            {"thread", record.thread}, {"function", record.function},
            {"line", record.line},     {"message", record.message}};
}

std::vector<Record> lastRecords(const std::string& folder, std::size_t n) {
    const std::vector<std::string> names = moduleLogFiles();
    // Newest first. A file rolled while the newer ones were read comes again under an older
    // name: each file is read once.
    std::vector<ReadOnlyFile> read;
    std::vector<std::vector<Record>> newestFirst;
    std::size_t had = 0;
    // The loop stops once enough records are read. For example, with n of 3 and 10 records in the
    // current file, no rolled file is opened.
    for (auto name = names.rbegin(); name != names.rend() && had < n; ++name) {
        ReadOnlyFile file(folder + "/" + *name);
        std::string text;
        // The files already read are kept open in read so their device and inode can be compared
        // with each later name.
        if (file.state() != ReadOnlyFile::State::open ||
            std::any_of(read.begin(), read.end(),
                        [&file](const ReadOnlyFile& before) { return before.sameFileAs(file); }) ||
            !file.readToEnd(text)) {
            continue;
        }
        // Lines before a file's first record (the rest of a record begun in the file before)
        // count as a record of their own, as `log` shows them.
        newestFirst.push_back(RTD::log::parseRecords(text));
        had += newestFirst.back().size();
        read.push_back(std::move(file));
    }
    std::vector<Record> records;
    // Walking the newest-first list in reverse gives oldest-first records.
    for (auto more = newestFirst.rbegin(); more != newestFirst.rend(); ++more) {
        records.insert(records.end(), std::make_move_iterator(more->begin()),
                       std::make_move_iterator(more->end()));
    }
    if (records.size() > n) {
        records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(n));
    }
    return records;
}

}  // namespace RtdCtl
}  // namespace Orvo
