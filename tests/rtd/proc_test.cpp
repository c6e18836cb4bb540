// Which executables count as the server program: /proc/PID/exe names a file by its canonical
// path, while the program may be named through links or "..".
#include "rtd/system/proc.h"
#include "tests/support/module_test.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;

TEST(IsProgram, ResolvesTheProgramsNameEachTimeTheSame) {
    const orvo_test::TempDir folder;
    const std::string real = fs::canonical(folder.path()).string();
    fs::create_directory(real + "/bin");
    orvo_test::writeFile(real + "/bin/OrvoRTDServer", "");
    fs::create_directory_symlink(real + "/bin", real + "/link");
    const std::string server = real + "/bin/OrvoRTDServer";
    struct Case {
        std::string program;
        bool isServer;  // whether the server's executable is that program
    };
    // More programs than the resolved ones kept, each asked in turn, and again.
    const std::vector<Case> cases = {
        {server, true},
        {real + "/link/OrvoRTDServer", true},
        {real + "/bin/../bin/OrvoRTDServer", true},
        {real + "/link/../bin/OrvoRTDServer", true},
        {real + "/bin/OrvoRTDServer2", false},
        {real + "/link/Other", false},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.program);
            EXPECT_EQ(Orvo::RTD::isProgram(server, c.program), c.isServer);
            EXPECT_FALSE(Orvo::RTD::isProgram(real + "/bin/Third", c.program));
            EXPECT_FALSE(Orvo::RTD::isProgram("", c.program));
        }
    }
}

// A zombie has exited (its parent's wait is all that is left of it) but not ended: its id is
// still taken.
TEST(ProcessState, AZombieHasExitedButNotEnded) {
    const int child = orvo_test::forkChild([] { return 0; });
    ASSERT_TRUE(orvo_test::waitUntil([child] {
        const auto stat = Orvo::RTD::statOf(child);
        return stat && stat->state == 'Z';
    }));
    EXPECT_TRUE(Orvo::RTD::processExited(child));
    EXPECT_FALSE(Orvo::RTD::processEnded(child));
    ASSERT_EQ(orvo_test::waitFor(child), 0);
    EXPECT_TRUE(Orvo::RTD::processExited(child));
    EXPECT_TRUE(Orvo::RTD::processEnded(child));
    EXPECT_FALSE(Orvo::RTD::processExited(::getpid()));
    EXPECT_FALSE(Orvo::RTD::processExited(0));
    EXPECT_FALSE(Orvo::RTD::processExited(std::int64_t{1} << 40));
}

// Which /proc mounts hide other users' processes from an ordinary user of groups 100 and 27:
// the last mount on /proc is the one a process sees, and a member of its gid= group sees all.
TEST(HidesOtherUsers, ReadsTheProcMountsOptions) {
    const std::string line = "67 49 0:41 / /proc rw,relatime - proc proc ";
    const std::vector<gid_t> groups = {100, 27};
    struct Case {
        std::string line;
        std::optional<bool> hides;
    };
    for (const Case& c :
         {Case{line + "rw", false}, Case{line + "rw,hidepid=invisible", true},
          Case{line + "rw,hidepid=2", true}, Case{line + "rw,hidepid=1", true},
          Case{line + "rw,hidepid=noaccess", true}, Case{line + "rw,hidepid=0", false},
          Case{line + "rw,hidepid=off", false}, Case{line + "rw,hidepid=2,gid=27", false},
          Case{line + "rw,hidepid=2,gid=28", true},
          Case{"68 49 0:42 / /proc/sys rw - proc proc rw,hidepid=2", std::nullopt},
          Case{"69 49 0:43 / /proc rw - tmpfs tmpfs rw", std::nullopt},
          Case{"/proc", std::nullopt}}) {
        EXPECT_EQ(Orvo::RTD::hidesOtherUsers(c.line, groups), c.hides) << c.line;
    }
}

}  // namespace
