// The module's settings file: where it is, loading it, and writing the default one. Both report
// by their result, never by throwing:
//   loadSettings("/home/anna/.Orvo/editor/OrvoRTD_settings.json").result == Result::noFile
#pragma once

#include "rtd/settings/location_trust.h"
#include "rtd/settings/settings_values.h"

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace Orvo {
namespace RTD {

/// The settings folder: $HOME/.Orvo/editor, or /tmp/.Orvo/editor when HOME is unset or empty.
/// Creates nothing.
boost::filesystem::path getEditorSettingsHomePath();
/// The settings file the module reads: getEditorSettingsHomePath() / "OrvoRTD_settings.json".
boost::filesystem::path getEditorSettingsFile();

/// The most a settings file may hold. The module writes about 200 bytes; a file over this is
/// not read (a sparse file of gigabytes costs nothing to make and its size to read) and loads
/// as unreadable, with its size and this limit in the reason.
constexpr std::size_t kSettingsFileLimit = 256 * 1024;

/// What writing the default settings file came to, or would come to.
struct DefaultFileWrite {
    enum class Result {
        written,         // the file, and the folders it needed
        fileNotWritten,  // its folder is there (or could be made), the file cannot be made
        folderNotMade,   // its folder cannot be made
    };
    Result result = Result::written;
    /// Why not: "cannot write in /root (Permission denied)", "/srv/x is not a folder".
    std::string reason;
};

/// What loading a settings file came to.
struct SettingsLoad {
    enum class Result {
        loaded,      // the file's values over the defaults
        noFile,      // the defaults; `defaultFile` says what writing them there would do
        emptyFile,   // the defaults
        unreadable,  // the file cannot be opened, or is over kSettingsFileLimit: the defaults,
                     // `reason` why
        untrusted,   // not read, as another user could have put it there: the defaults
        failed,      // the file cannot be loaded: `reason` says why
    };
    Result result = Result::loaded;
    /// The values read; the defaults unless loaded.
    OrvoRTDSettings values;
    /// unreadable: "Permission denied", "it is 3221225472 bytes, over the limit of 262144";
    /// untrusted: "/tmp/.Orvo/editor belongs to user 1001";
    /// failed: the JSON library's message ("[json.exception.type_error.302] type must be
    /// number, but is string") or the file system's ("Is a directory").
    std::string reason;
    /// failed: the file system's error when it failed there, else none.
    boost::system::error_code error;
    /// untrusted: the place another user could have changed.
    std::optional<UntrustedEntry> untrusted;
    /// noFile: what writeDefaultSettings would come to; nothing has been written.
    DefaultFileWrite defaultFile;

    /// Whether the module, loading this, would end up with no settings at all: the load
    /// failed, or there is no file and no folder for the default one can be made.
    bool failsTheModule() const;
};

/// Loads `file` over the defaults and logs the values read (not for a missing file nor a
/// failed load). Creates nothing. A location of another user (findUntrustedEntry) is not read.
SettingsLoad loadSettings(const boost::filesystem::path& file);

/// Writes the default settings as a new `file`, making its folders: only where nothing is, never
/// through a link, and not into another user's folders.
DefaultFileWrite writeDefaultSettings(const boost::filesystem::path& file);

/// The settings as the file holds them: compact, keys in byte order, UTF-8 as it is.
std::string settingsFileText(const OrvoRTDSettings& settings);

}  // namespace RTD
}  // namespace Orvo
