// Whole-file helpers of the settings store; each reports by its result and a log record.
#pragma once

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Orvo {
namespace RTD {
namespace fstools {

/// Reads the whole file into `buffer` (cleared first); true when it holds at least one byte.
/// When it cannot be opened, or holds more than `limit` bytes (it is not read then), false and
/// `whyNot` (if given) gets the reason: "Permission denied", "it is 3221225472 bytes, over the
/// limit of 262144"; it is left alone for an empty file. Throws
/// boost::filesystem::filesystem_error when the file cannot be queried or is no regular file.
bool readFileToVector(const boost::filesystem::path& file, std::vector<char>& buffer,
                      std::size_t limit, std::string* whyNot = nullptr);

/// Writes `text` as a new file, creating missing parent folders (which may throw), never
/// through a symbolic link: a file that is there already (a link, a hard link, one made
/// meanwhile) is left alone. False when the file cannot be made, or when its folders turn out
/// not to be this user's (untrustedSettingsLocation), with the reason in `whyNot` if given.
bool createFileWithText(const boost::filesystem::path& file, const std::string& text,
                        std::string* whyNot = nullptr);

/// Replaces `file` with a new one holding `text`, atomically: the text goes to a new file in
/// the same folder (made with O_EXCL, never through a link), is flushed to the disk and renamed
/// over `file`, so that a crash leaves the old file or the new one, never a mix. Folders are
/// made and judged as createFileWithText makes and judges them; a file already there must be
/// this user's own regular file with one name, and the new one keeps its permissions but
/// group's and others' write. Before the rename `accept` judges the new file by its path: a
/// non-empty answer is the reason to give up, and the new file is removed. False with the reason in `whyNot` if given.
bool replaceFileWithText(const boost::filesystem::path& file, const std::string& text,
                         const std::function<std::string(const boost::filesystem::path&)>& accept,
                         std::string* whyNot = nullptr);

}  // namespace fstools
}  // namespace RTD
}  // namespace Orvo
