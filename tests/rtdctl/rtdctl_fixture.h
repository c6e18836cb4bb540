// What the tests of orvo-rtdctl share: the tool run against the module's test variant and the
// server stand-in, each case with a home, working folder, second folder and status semaphore of
// its own; the states a command meets; patterns for the tool's lines.
#pragma once

#include "rtd/server/status_block.h"
#include "tests/support/module_test.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace rtdctl_test {

namespace fs = boost::filesystem;
using nlohmann::json;
using orvo_test::kServer;
using orvo_test::ProcessResult;
using orvo_test::serversIn;

// Inline: the tables of cases in the test files are made of them before main().
inline const std::string kSegmentKeyFile = Orvo::RTD::statusBlock::kSegmentName;
/// What settings shows of the fixture's settings file, value by value.
inline const std::string kSettingsValues =
    "RTDserverHost: localhost\nRTDserverPort: 50251\nReadTime_ms: 3000\nlistenHost: "
    "localhost\nlistenPort: 1234\nlogLevel: info\nuseJSONtoRTD: false\n";

/// A pattern that matches `text` and nothing else.
std::string literal(const std::string& text);
std::string replaceAll(std::string text, const std::string& from, const std::string& to);
bool matches(const std::string& text, const std::string& pattern);
/// `argv` run as nobody, through setpriv, its program from where nobody can run it.
std::vector<std::string> asNobody(std::vector<std::string> argv);
/// The name of the user running the tests.
std::string thisUser();
/// Removes the status semaphore keyed by this key file, as a case with a TMPDIR of its own
/// leaves it: the module makes it and never removes it.
void removeSemaphore(const std::string& keyFile);
/// Sends `pid` SIGSTOP; whether it came to be stopped.
bool stopBySignal(int pid);

// Each case has a status semaphore of its own: a server that keeps one taken holds up only its
// own case.
class RtdCtlTest : public orvo_test::OwnSemaphoreTest {
protected:
    // On tmpfs, as the working folder is, for the same reason: servers run here too.
    orvo_test::TempDir other{orvo_test::workBase()};
    // The environment of the tool in a case's command, for the server it starts.
    orvo_test::Environment commandEnv;
    // Where a case's command runs, when not in the working folder.
    std::string commandFolder;
    // A process of the case's own that holds the status semaphore, or made a segment.
    pid_t holder = 0;
    // A segment the case made under the folder's key as another user, removed with the case.
    int plantedSegment = -1;
    // The case's command runs as nobody, under a /proc mounted with hidepid=2 in a mount
    // namespace of its own.
    bool hiddenProc = false;
    // When the working folder is another user's: the server program copied to a folder that
    // user can read, as an installed one is (this clone may be closed to them), for what root's
    // look reads as that user there.
    std::unique_ptr<orvo_test::TempDir> ownersSuite;

    void SetUp() override { writeSettings(R"({"logLevel":"info"})"); }
    void TearDown() override;

    ProcessResult rtdctl(const std::vector<std::string>& arguments,
                         const orvo_test::Environment& env = {});
    static std::vector<std::string> command(const std::vector<std::string>& arguments);
    // `argv` run as run() runs it, where a sandbox refuses pidfds (machine_test.cpp).
    ProcessResult withoutPidfds(const std::vector<std::string>& argv) const;
    // command(), with the owner's suite folder's module and server program when there is one.
    std::vector<std::string> caseCommand(const std::vector<std::string>& arguments) const;
    // caseCommand() as the case runs it: in commandFolder, and as nobody under a hidden /proc.
    std::vector<std::string> caseArgv(const std::vector<std::string>& arguments) const;

    static std::string folderLine(const std::string& folder);
    // Whether the status of `folder` comes to say `running` within ten seconds.
    bool comesTo(bool running, const std::string& folder);
    // Whether the editor comes to see the server of `folder` within ten seconds: it has
    // published its status (and, told to, holds the status semaphore from then on).
    bool comesToBeSeen(const std::string& folder);
    void startServerIn(const std::string& folder);
    // A server stand-in of the test's own in `folder` (the working folder), once its program
    // runs.
    int spawnServer(const orvo_test::Environment& env, const std::string& folder = {});

public:
    // The states a command meets.
    void noServer() {}
    void serverRunning() { startServerIn(work.path()); }
    void serverInOtherFolder() { startServerIn(other.path()); }
    void invalidSettings() { writeSettings(R"({"listenPort":"1234"})"); }
    // Settings the module loads, two of whose values it will not use as written.
    void settingsNotAsWritten() { writeSettings(R"({"logLevel":"warn","listenPort":99999})"); }
    // The settings folder handed to another user: the module ignores it.
    void anotherUsersSettings();
    void invalidSettingsServerRunning();
    // A server of the folder that publishes its status only after 5 s.
    void serverStarting() { spawnServer({{"ORVO_RTD_SERVER_DELAY_MS", "5000"}}); }
    // Running, but the editor cannot find its status: the key file is gone.
    void keyFileGone();
    // A server process of another user's works in the folder (and has not published yet).
    void anotherUsersServer();
    // The server a start launches ends at once, saying why.
    void serverExitsAtOnce() { commandEnv["ORVO_RTD_SERVER_EXIT"] = "3:no licence found"; }
    // The server a start launches never publishes its status.
    void serverNeverPublishes() { commandEnv["ORVO_RTD_SERVER_DELAY_MS"] = "600000"; }
    // A server of the folder that keeps the status semaphore taken.
    void serverHoldsTheSemaphore();
    // A process that is no server of the folder keeps the status semaphore taken: a server of
    // another folder's.
    void anotherHoldsTheSemaphore();
    void serverRunningWhileAnotherHoldsTheSemaphore();
    // As root, a folder of nobody's with nobody's server, published: root looks as nobody.
    void anotherUsersHealthyServer();
    // The status semaphore of this case belongs to another user, as in a /tmp that all share.
    void semaphoreOfAnotherUser();
    // A settings file the module loads, with an unknown key: a warning.
    void settingsWithAWarning() { writeSettings(R"({"logLevel":"info","colour":1})"); }
    // A start that failed: the server ended at once.
    void failedStart();
    // The folder's server killed: it could not remove its status segment.
    void serverKilled();
    // A process that is no RTD server holds the status semaphore.
    void nonServerHoldsTheSemaphore();
    // The folder's server stopped by SIGSTOP: it answers nothing until SIGCONT.
    void serverStoppedBySignal();
    // The folder's server ended by the tool's stop with a signal it does not clean up after.
    void serverStoppedByTheTool();
    // The folder's status segment names the server of the other folder, as when both key
    // files give one key.
    void keyCollidesWithAnotherFolder();
    // The tool typed in /.
    void inTheRootFolder() { commandFolder = "/"; }
    // A server whose block names a living process of this folder that is not the server: a
    // sleep working there.
    void blockNamesANonServer();
    // As root, a block naming a server of nobody's in this folder, which is held back from
    // publishing.
    void blockNamesAnotherUsersServer();
    // The working folder belongs to another user; root acts on it.
    void anotherUsersFolder();
    // In nobody's folder, with nobody's key file and no segment, a third user makes a segment
    // under its key (mode 0644 or 0600) from a process whose argv[0] is the server program.
    void keyTakenByAnotherUser() { segmentUnderTheKeyOfAnotherUser(0644); }
    void closedKeyTakenByAnotherUser() { segmentUnderTheKeyOfAnotherUser(0600); }
    void segmentUnderTheKeyOfAnotherUser(int mode);
    // This user's server runs in a shared (1777) folder, and nobody looks under a /proc that
    // hides other users' processes (hidepid=2).
    void serverBehindAHiddenProc();
    // The status semaphore in this user's own TMPDIR (0700) made anew by another user under its
    // key, as one who reads the key from /proc/sysvipc/sem can.
    void semaphoreSquatted();
};

// A suite folder of the case's own: its server program is a copy of the stand-in, so that
// servers of other tests running at the same time are not its servers.
class RtdCtlMachineTest : public RtdCtlTest {
protected:
    orvo_test::TempDir suite;
    orvo_test::TempDir third{orvo_test::workBase()};
    std::vector<int> servers;
    const std::string library = suite / "libOrvoRTD.so";

    void SetUp() override;
    void TearDown() override;

    // Starts the program in `folder` listening on `host`:`port`; its pid. As nobody, with the
    // folder (which it must own) as its TMPDIR: the status semaphore there is its own.
    int serve(const std::string& folder, int port, const std::string& host = "127.0.0.1",
              bool nobody = false);
    // The suite folder opened to every user, with the tool in it: what nobody runs must be
    // where nobody may read it, and this clone may be closed to it.
    std::string toolForEveryone();
    // status in `folder` with this suite's program.
    ProcessResult statusIn(const std::string& folder, const std::vector<std::string>& more = {});
    ProcessResult all(const std::vector<std::string>& more = {});
};

}  // namespace rtdctl_test
