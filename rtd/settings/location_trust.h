// Whether a settings file stands where only this user (or root) could have put it.
#pragma once

#include <boost/filesystem/path.hpp>

#include <sys/types.h>

#include <optional>
#include <string>

namespace Orvo {
namespace RTD {

/// A place on the way to a settings file that another user could have changed.
struct UntrustedEntry {
    enum class Why { owner, writable };
    boost::filesystem::path path;
    Why why = Why::owner;
    /// Its owner, for Why::owner.
    uid_t owner = 0;

    /// "/tmp/.Orvo/editor belongs to user 1001" (`user` names the owner) or
    /// "/tmp/.Orvo/editor is writable by other users".
    std::string text(const std::string& user) const;
};

/// The first place the module will neither read nor create `file` through: a folder on its
/// way (its parent and the parent's parent, ".Orvo/editor" and ".Orvo" for the module's own
/// file) or the file itself belongs to another user than this one or root, or others may write
/// it. Nullopt when all is this user's own, and for what is missing or cannot be looked at
/// (reading it then fails on its own).
std::optional<UntrustedEntry> findUntrustedEntry(const boost::filesystem::path& file);

/// The same in words, the owner as a number: "/tmp/.Orvo/editor belongs to user 1001"; "" when
/// all is this user's own.
std::string untrustedSettingsLocation(const boost::filesystem::path& file);

}  // namespace RTD
}  // namespace Orvo
