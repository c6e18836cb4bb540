#include "rtd/settings/fstools.h"

#include "rtd/logging/log.h"
#include "rtd/settings/location_trust.h"
#include "rtd/system/descriptors.h"
#include "rtd/system/own_file.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Orvo {
namespace RTD {
namespace fstools {
namespace {

namespace fs = boost::filesystem;

// Like create_directories, but never world-writable whatever the umask: a folder the module
// makes must pass its own check the next time.
void createFolders(const fs::path& folder) {
    if (folder.empty() || fs::exists(folder)) {
        return;
    }
    createFolders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        throw fs::filesystem_error(
            "boost::filesystem::create_directories", folder,
            boost::system::error_code(errno, boost::system::system_category()));
    }
}

// Its records keep their words, "[F] saveStringToFile: " among them (the name of a writer that
// also rewrote files, gone since), and this function its name: the log reads as it did.
bool writeFile(const fs::path& file, const std::string& text, std::string* whyNot) {
    LOG_VERBOSE << "[F] saveStringToFile: " << file;
    createFolders(file.parent_path());
    // Checked again once the folders exist: one planted between the first check and the
    // mkdir must not be used.
    if (const std::string reason = untrustedSettingsLocation(file); !reason.empty()) {
        LOG_ERROR << "Open file: " << file << " fault: " << reason;
        if (whyNot != nullptr) {
            *whyNot = reason;
        }
        return false;
    }
    const UniqueFd fd =
        openOwn(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (!fd) {
        const int error = errno;
        LOG_ERROR << "Open file: " << file << " fault";
        if (whyNot != nullptr) {
            *whyNot = std::strerror(error);
        }
        return false;
    }
    writeAll(fd.get(), text.data(),
             text.size());  // a failed write is not detected, as with a stream
    return true;
}

}  // namespace

bool readFileToVector(const fs::path& file, std::vector<char>& buffer, std::size_t limit,
                      std::string* whyNot) {
    const auto failed = [whyNot](const std::string& reason) {
        if (whyNot != nullptr) {
            *whyNot = reason;
        }
        return false;
    };
    if (!fs::exists(file)) {
        LOG_ERROR << "File " << file << " is not exists";
        return failed(std::strerror(ENOENT));
    }
    if (!buffer.empty()) {
        LOG_WARNING << "Buffer is not empty, but is cleaned for read";
        buffer.clear();
    }
    // Asked before it is opened: the size query throws for anything but a regular file, and
    // opening a FIFO would wait for a writer for ever.
    fs::file_size(file);
    const UniqueFd fd = openOwn(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    const int openError = errno;
    struct stat opened {};
    // One swapped for something else since it was sized is not read.
    if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        LOG_ERROR << "Open file: " << file << " fault";
        return failed(std::strerror(!fd ? openError : EINVAL));
    }
    WholeFile read = readWholeFile(fd.get(), limit);
    if (read.result != WholeFile::Result::read) {
        const std::string reason = read.result == WholeFile::Result::tooLarge
                                       ? tooLargeText(read.size, limit)
                                       : std::strerror(read.error);
        LOG_ERROR << "Open file: " << file << " fault: " << reason;
        return failed(reason);
    }
    buffer.assign(read.text.begin(), read.text.end());
    return !buffer.empty();
}

bool createFileWithText(const fs::path& file, const std::string& text, std::string* whyNot) {
    return writeFile(file, text, whyNot);
}

bool replaceFileWithText(const fs::path& file, const std::string& text,
                         const std::function<std::string(const fs::path&)>& accept,
                         std::string* whyNot) {
    const auto failed = [whyNot](const std::string& reason) {
        if (whyNot != nullptr) {
            *whyNot = reason;
        }
        return false;
    };
    try {
        createFolders(file.parent_path());
    } catch (const fs::filesystem_error& e) {
        return failed("cannot make " + e.path1().string() + " (" + e.code().message() + ")");
    }
    if (const std::string reason = untrustedSettingsLocation(file); !reason.empty()) {
        return failed(reason);
    }
    mode_t mode = 0644;
    struct stat old {};
    if (::lstat(file.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode) || old.st_uid != ::geteuid() || old.st_nlink != 1) {
            return failed("it is not this user's own regular file with one name");
        }
        mode = old.st_mode & 0755;
    } else if (errno != ENOENT) {
        return failed(std::strerror(errno));
    }
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::string name = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    // mkostemp opens with O_CREAT | O_EXCL: nothing there, a link included, is written through.
    const UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) {
        return failed("cannot make a new file in " + folder.string() + " (" + std::strerror(errno) +
                      ")");
    }
    const fs::path written = name;
    const auto abandon = [&written, &failed](const std::string& reason) {
        ::unlink(written.c_str());
        return failed(reason);
    };
    int error = ::fchmod(fd.get(), mode) != 0 ? errno : 0;
    if (error == 0) {
        error = writeAll(fd.get(), text.data(), text.size());
    }
    if (error == 0 && ::fsync(fd.get()) != 0) {
        error = errno;
    }
    if (error != 0) {
        return abandon("cannot write " + written.string() + " (" + std::strerror(error) + ")");
    }
    if (const std::string refusal = accept ? accept(written) : std::string(); !refusal.empty()) {
        return abandon(refusal);
    }
    if (::rename(written.c_str(), file.c_str()) != 0) {
        return abandon("cannot rename " + written.string() + " to " + file.string() + " (" +
                       std::strerror(errno) + ")");
    }
    // The rename itself reaches the disk with its folder.
    const UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd) {
        ::fsync(folderFd.get());
    }
    return true;
}

}  // namespace fstools
}  // namespace RTD
}  // namespace Orvo
