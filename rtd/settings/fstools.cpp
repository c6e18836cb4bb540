#include "rtd/settings/fstools.h"

#include "rtd/logging/log.h"

#include <boost/filesystem/operations.hpp>

#include <fstream>

namespace Orvo {
namespace RTD {
namespace fstools {

namespace fs = boost::filesystem;

bool readFileToVector(const fs::path& file, std::vector<char>& buffer) {
    if (!fs::exists(file)) {
        LOG_ERROR << "File " << file << " is not exists";
        return false;
    }
    if (!buffer.empty()) {
        LOG_WARNING << "Buffer is not empty, but is cleaned for read";
        buffer.clear();
    }
    // Sized before it is opened: the size query throws for anything but a regular file, and
    // opening a FIFO would wait for a writer for ever.
    const auto size = static_cast<std::size_t>(fs::file_size(file));
    std::ifstream in(file.string(), std::ios::binary);
    if (!in) {
        LOG_ERROR << "Open file: " << file << " fault";
        return false;
    }
    buffer.resize(size);
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    buffer.resize(static_cast<std::size_t>(in.gcount()));  // the file may have shrunk meanwhile
    return !buffer.empty();
}

bool saveStringToFile(const fs::path& file, const std::string& text) {
    LOG_VERBOSE << "[F] saveStringToFile: " << file;
    const fs::path folder = file.parent_path();
    if (!folder.empty() && !fs::exists(folder)) {
        fs::create_directories(folder);
    }
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    if (!out) {
        LOG_ERROR << "Open file: " << file << " fault";
        return false;
    }
    out << text;
    return true;
}

}  // namespace fstools
}  // namespace RTD
}  // namespace Orvo
