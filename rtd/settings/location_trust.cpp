#include "rtd/settings/location_trust.h"

#include <sys/stat.h>
#include <unistd.h>

namespace Orvo {
namespace RTD {
namespace {

namespace fs = boost::filesystem;

bool trustedOwner(uid_t owner) {
    return owner == ::geteuid() || owner == 0;
}

// What makes `path` untrusted, if anything (nothing also when it is missing or cannot be looked
// at). A link counts twice: whoever owns the link can point it elsewhere, whoever owns what it
// leads to can change that.
std::optional<UntrustedEntry> untrustedEntry(const fs::path& path) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        return std::nullopt;
    }
    if (!trustedOwner(entry.st_uid)) {
        return UntrustedEntry{path, UntrustedEntry::Why::owner, entry.st_uid};
    }
    if (S_ISLNK(entry.st_mode) && ::stat(path.c_str(), &entry) != 0) {
        return std::nullopt;  // leads nowhere: nothing is read there, nor created through it
    }
    if (!trustedOwner(entry.st_uid)) {
        return UntrustedEntry{path, UntrustedEntry::Why::owner, entry.st_uid};
    }
    // Others may replace what is in a folder they can write, unless its sticky bit (as on
    // /tmp) keeps each one's entries to their owner.
    const bool sticky = S_ISDIR(entry.st_mode) && (entry.st_mode & S_ISVTX) != 0;
    if ((entry.st_mode & S_IWOTH) != 0 && !sticky) {
        return UntrustedEntry{path, UntrustedEntry::Why::writable, 0};
    }
    return std::nullopt;
}

}  // namespace

std::string UntrustedEntry::text(const std::string& user) const {
    return path.string() +
           (why == Why::owner ? " belongs to user " + user : " is writable by other users");
}

std::optional<UntrustedEntry> findUntrustedEntry(const fs::path& file) {
    const fs::path folder = file.parent_path();
    for (const fs::path& path : {folder.parent_path(), folder, file}) {
        if (path.empty()) {
            continue;
        }
        if (auto entry = untrustedEntry(path)) {
            return entry;
        }
    }
    return std::nullopt;
}

std::string untrustedSettingsLocation(const fs::path& file) {
    const auto entry = findUntrustedEntry(file);
    return entry ? entry->text(std::to_string(entry->owner)) : "";
}

}  // namespace RTD
}  // namespace Orvo
