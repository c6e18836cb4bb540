// openOwnFile, what the log, the server's output, the status key file and the log reader open
// in a folder others may write to: the verdict on each kind of name planted there, and its words.
#include "rtd/system/own_file.h"
#include "rtd/system/descriptors.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using Orvo::RTD::FileVerdict;
using Orvo::RTD::openOwnFile;
using orvo_test::TempDir;

TEST(OpenOwnFile, JudgesTheDescriptorNeverFollowingOrWaiting) {
    const TempDir folder;
    const std::string name = folder / "file";
    const auto socketAt = [](const std::string& path) {
        const Orvo::RTD::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    };
    struct Case {
        const char* name;
        std::function<void()> plant;
        int flags;
        FileVerdict verdict;
        std::string words;  // whyNotOurs, the owner named "nobody"
        bool root = false;  // only root can hand a file to another user
    };
    const std::vector<Case> cases = {
        {"nothing", [] {}, O_RDONLY, FileVerdict::missing, "No such file or directory"},
        {"nothing, made", [] {}, O_WRONLY | O_CREAT, FileVerdict::ours, ""},
        {"our file", [&] { orvo_test::writeFile(name, "x"); }, O_RDONLY, FileVerdict::ours, ""},
        {"a link, to be made", [&] { fs::create_symlink(folder / "made", name); },
         O_WRONLY | O_CREAT, FileVerdict::link, "it is a symbolic link, not a regular file"},
        {"a second name of our file",
         [&] {
             orvo_test::writeFile(folder / "target", "x");
             fs::create_hard_link(folder / "target", name);
         },
         O_RDONLY, FileVerdict::hardLinked, "it has other names (2 links)"},
        // Opened to read at once; opened to write, it fails at once for want of a reader.
        {"a FIFO, read", [&] { ::mkfifo(name.c_str(), 0644); }, O_RDONLY, FileVerdict::notRegular,
         "it is a FIFO, not a regular file"},
        {"a FIFO, written", [&] { ::mkfifo(name.c_str(), 0644); }, O_WRONLY | O_CREAT,
         FileVerdict::notRegular, "it is a FIFO, not a regular file"},
        {"a socket", [&] { socketAt(name); }, O_RDONLY, FileVerdict::notRegular,
         "it is a socket, not a regular file"},
        {"a folder", [&] { fs::create_directory(name); }, O_RDONLY, FileVerdict::notRegular,
         "it is a folder, not a regular file"},
        {"another user's file",
         [&] {
             orvo_test::writeFile(name, "x");
             ASSERT_EQ(::chown(name.c_str(), orvo_test::kUnprivilegedUser, 0), 0);
         },
         O_RDONLY, FileVerdict::foreign, "it belongs to user nobody", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.root && ::geteuid() != 0) {
            continue;
        }
        c.plant();
        const Orvo::RTD::OwnFile file = openOwnFile(name.c_str(), c.flags, 0644, ::geteuid());
        EXPECT_EQ(file.verdict, c.verdict);
        // The descriptor is there to read a regular file of any owner.
        EXPECT_EQ(static_cast<bool>(file.fd), c.verdict == FileVerdict::ours ||
                                                  c.verdict == FileVerdict::hardLinked ||
                                                  c.verdict == FileVerdict::foreign);
        EXPECT_EQ(Orvo::RTD::whyNotOurs(file, "nobody"), c.words);
        EXPECT_FALSE(fs::exists(folder / "made"));
        fs::remove_all(name);
        fs::remove(folder / "target");
    }
}

}  // namespace
