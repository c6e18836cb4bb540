/*
 * Opens names in shared folders and judges them by the descriptor, not the name. openOwnFile turns
 * an open or fstat result into a FileVerdict. whyNotOurs and notARegularFile put that verdict into
 * words. readWholeFile reads a descriptor within a byte limit. rollFiles shifts a series of names
 * up by one and then makes the current name through openOwnFile with O_CREAT | O_EXCL, accepting
 * only an ours verdict.
 */
#include "rtd/system/own_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Orvo {
namespace RTD {

OwnFile openOwnFile(const char* path, int flags, mode_t mode, uid_t user) {
    OwnFile file;
    // O_NOFOLLOW makes a link as the last element fail with ELOOP instead of being opened, and
    // O_NONBLOCK keeps the open of a FIFO from waiting for its other end.
    file.fd = openOwn(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
    if (!file.fd) {
        file.error = errno;
        switch (file.error) {
            case ENOENT:
                file.verdict = FileVerdict::missing;
                break;
            case ELOOP:
                file.verdict = FileVerdict::link;
                // No descriptor exists to fstat, so only the type bits are filled in for
                // whyNotOurs.
                file.info.st_mode = S_IFLNK;
                break;
            case ENXIO: {
                // A socket, or a FIFO opened to write with nobody reading it: there is no
                // descriptor to ask, so the name tells the type, for the words only.
                struct stat named {};
                // When lstat fails, or finds a regular file that was swapped in meanwhile, the
                // type shown is a socket.
                const bool known = ::lstat(path, &named) == 0 && !S_ISREG(named.st_mode);
                file.verdict = FileVerdict::notRegular;
                file.info.st_mode = known ? named.st_mode & S_IFMT : S_IFSOCK;
                break;
            }
            default:
                file.verdict = FileVerdict::unusable;
        }
        return file;
    }
    // The checks run in the verdict order: a FIFO owned by another user is notRegular, and another
    // user's file with two links is foreign.
    if (::fstat(file.fd.get(), &file.info) != 0) {
        file.error = errno;
        file.verdict = FileVerdict::unusable;
    } else if (!S_ISREG(file.info.st_mode)) {
        file.verdict = FileVerdict::notRegular;
    } else if (file.info.st_uid != user) {
        file.verdict = FileVerdict::foreign;
        return file;
    } else if (file.info.st_nlink != 1) {
        file.verdict = FileVerdict::hardLinked;
        return file;
    } else {
        file.verdict = FileVerdict::ours;
        return file;
    }
    file.fd.reset();
    return file;
}

std::string notARegularFile(mode_t mode) {
    const char* kind = S_ISFIFO(mode)                   ? "a FIFO"
                       : S_ISDIR(mode)                  ? "a folder"
                       : S_ISLNK(mode)                  ? "a symbolic link"
                       : S_ISSOCK(mode)                 ? "a socket"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                        : "something else";
    return std::string(kind) + ", not a regular file";
}

std::string userName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // A name that does not fit in the buffer, like a user with no entry, yields the number.
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

std::string whyNotOurs(const OwnFile& file, const std::string& owner) {
    switch (file.verdict) {
        case FileVerdict::link:
        case FileVerdict::notRegular:
            return "it is " + notARegularFile(file.info.st_mode);
        case FileVerdict::foreign:
            return "it belongs to user " + owner;
        case FileVerdict::hardLinked:
            return "it has other names (" + std::to_string(file.info.st_nlink) + " links)";
        case FileVerdict::missing:
        case FileVerdict::unusable:
            return std::strerror(file.error);
        case FileVerdict::ours:
            break;
    }
    // An ours verdict has no reason, so the text is empty.
    return {};
}

WholeFile readWholeFile(int fd, std::size_t limit) {
    WholeFile file;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        file.error = errno;
        file.result = WholeFile::Result::failed;
        return file;
    }
    // A size of 0, such as a /proc file reports, is not trusted as a bound and is read with the
    // growing buffer below.
    if (info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > limit) {
        file.result = WholeFile::Result::tooLarge;
        file.size = static_cast<std::uint64_t>(info.st_size);
        return file;
    }
    // One byte past the limit tells a file that grew meanwhile.
    file.text.resize(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), limit) + 1);
    std::size_t got = 0;
    for (;;) {
        // The buffer is full. At limit + 1 bytes the file is tooLarge; below that the buffer
        // doubles, capped at limit + 1. For example, with st_size 0 and a limit of 262144, the
        // size goes 1, 2, 4, and so on up to 262145.
        if (got == file.text.size()) {
            if (got > limit) {
                file.result = WholeFile::Result::tooLarge;
                file.size = got;
                file.text.clear();
                return file;
            }
            file.text.resize(std::min(limit + 1, 2 * got));
        }
        // pread at offset got neither uses nor moves the descriptor's file offset, and always
        // reads from the start.
        const ssize_t n =
            ::pread(fd, file.text.data() + got, file.text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            file.error = errno;
            file.result = WholeFile::Result::failed;
            file.text.clear();
            return file;
        }
        if (n == 0) {
            // At end of file the buffer is trimmed to the bytes read, and the result stays read.
            file.text.resize(got);
            return file;
        }
        got += static_cast<std::size_t>(n);
    }
}

std::string tooLargeText(std::uint64_t size, std::size_t limit) {
    return "it is " + std::to_string(size) + " bytes, over the limit of " + std::to_string(limit);
}

Roll rollFiles(const std::vector<std::string>& names, int flags, mode_t mode) {
    Roll roll;
    // Each name is moved onto the name before it, oldest target first, so every target has just
    // been vacated. For {2, 1, log}, 1 goes to 2, then log goes to 1.
    for (std::size_t i = 1; i < names.size(); ++i) {
        const std::string& source = names[i];
        struct stat named {};
        // lstat, so that a dangling link still counts as present and is moved.
        if (::lstat(source.c_str(), &named) != 0) {
            continue;
        }
        if (std::rename(source.c_str(), names[i - 1].c_str()) != 0) {
            roll.error = errno;
            roll.failure = source + " cannot be renamed to " + names[i - 1];
            return roll;
        }
    }
    // Set before the empty check, so an empty list counts as moved with no descriptor.
    roll.moved = true;
    if (names.empty()) {
        return roll;
    }
    OwnFile fresh = openOwnFile(names.back().c_str(), flags | O_CREAT | O_EXCL, mode, ::geteuid());
    if (fresh.verdict != FileVerdict::ours) {
        // A verdict other than ours that carries no errno, such as foreign or hardLinked, is
        // reported as EEXIST.
        roll.error = fresh.error != 0 ? fresh.error : EEXIST;
        roll.failure = names.back() + " cannot be made anew";
        return roll;
    }
    // Otherwise the descriptor would close with fresh at return.
    roll.fd = std::move(fresh.fd);
    return roll;
}

}  // namespace RTD
}  // namespace Orvo
