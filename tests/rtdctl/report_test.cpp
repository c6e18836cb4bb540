// What status says, decided and rendered in-process from facts given here: no server, no
// folder, no /proc. The same facts give the same bytes, so each case pins the text whole and
// the document's keys.
#include "rtdctl/cli/exit_status.h"
#include "rtdctl/cli/output.h"
#include "rtdctl/report/action_report.h"
#include "rtdctl/report/record_report.h"
#include "rtdctl/report/settings_report.h"
#include "rtdctl/report/status_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using namespace Orvo;
using namespace Orvo::RtdCtl;
using nlohmann::json;

// The two uids the cases use: kEditor both owns the folder and looks at it, while kAlice stands
// for another user whose servers, segments and semaphores this user only sees.
constexpr uid_t kEditor = 1000;
constexpr uid_t kAlice = 1001;
// 2026-12-12 20:00:00 UTC, and an hour and a minute later.
constexpr double kStarted = 1797105600;
// kNow lies 3660 seconds after kStarted, so a server started at kStarted shows "1h 1min ago" in
// the text and uptime_seconds 3660 in the document.
constexpr double kNow = kStarted + 3660;

// `text` with its user alice as `user`.
std::string replaceUser(std::string text, const std::string& user) {
    // Skips the five characters of "user " after the first match and overwrites the next five,
    // "alice". For example, "of user alice (made" with "1002" becomes "of user 1002 (made". The
    // text must contain "user alice", and only the first occurrence changes.
    return text.replace(text.find("user alice") + 5, 5, user);
}

// Each case builds its facts by hand from the helpers below and hands them to decideStatus, so no
// case depends on a running server or on the machine.
class StatusReportTest : public ::testing::Test {
protected:
    // With TZ set to UTC and tzset called, kStarted is rendered the same wall-clock time on any
    // machine. The expected "Started:" and "Last start:" lines depend on this.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }

    // A process seen under /proc, reduced to pid, uid and working folder. Any other fields keep
    // the defaults of RTD::ServerProcess.
    static RTD::ServerProcess process(pid_t pid, uid_t uid, const std::string& folder) {
        RTD::ServerProcess each;
        each.pid = pid;
        each.uid = uid;
        each.workingFolder = folder;
        return each;
    }

    // Wraps a process with its user name, a start at kStarted and the command line the module
    // would give it. The listen address is localhost and the given port. The port string goes
    // through std::stoi, so it must be numeric, and it is narrowed to 16 bits.
    static ProcessFacts processFacts(const RTD::ServerProcess& each, const std::string& user,
                                     const std::string& port) {
        ProcessFacts facts;
        facts.process = each;
        facts.user = user;
        facts.started = kStarted;
        // As the module starts it with the default settings but the port.
        facts.commandLine = {"/opt/OrvoRTDServer",
                             "--host",
                             "localhost",
                             "--port",
                             port,
                             "--rtdhost",
                             "localhost",
                             "--rtdport",
                             "50251",
                             "--rtduse",
                             "0",
                             "--readtimems",
                             "3000"};
        facts.host = "localhost";
        facts.port = static_cast<std::uint16_t>(std::stoi(port));
        return facts;
    }

    // A folder of user editor1's, looked at by editor1.
    static StatusFacts folderFacts() {
        // The folder's base facts with no server in them: owner and viewer are the same uid, and
        // the status was read with the semaphore taken. userNames lets the report print names
        // instead of uids. checkCommand and settingsFile are the two values the settings-error
        // message is built from.
        StatusFacts facts;
        facts.now = kNow;
        facts.folder.folder = "/srv/editor";
        facts.folder.owner = kEditor;
        facts.folder.me = kEditor;
        facts.folder.userNames = {{kEditor, "editor1"}, {kAlice, "alice"}};
        facts.folder.semaphoreKeyFile = "/tmp/qipc_systemsem_orvo";
        facts.folder.semaphore.outcome = RTD::SemaphoreUse::Outcome::taken;
        facts.checkCommand = "orvo-rtdctl check";
        facts.settingsFile = "/home/editor1/.Orvo/editor";
        return facts;
    }

    // Its server, pid 731, published and listening on 127.0.0.1:1234.
    static StatusFacts runningFacts() {
        // Builds on folderFacts and makes the published status agree with the process: the same
        // pid 731, and port 1234, which is also on its command line. The server goes in both
        // servers (this folder's) and everyServer (the machine's).
        StatusFacts facts = folderFacts();
        const RTD::ServerProcess server = process(731, kEditor, "/srv/editor");
        facts.folder.status.sighting = RTD::Sighting::server;
        facts.folder.status.status = {true, 0x7f000001, 1234, 731};
        facts.folder.servers = {server};
        facts.folder.everyServer = {server};
        facts.processes = {processFacts(server, "editor1", "1234")};
        // A default settings load. Its values are what the report compares with the server's
        // command line to find settings changed since the start.
        facts.settings = RTD::SettingsLoad{};
        return facts;
    }
};

// One running server with two warnings: settings that differ from its command line, and a second
// server on the same address. Neither warning moves the exit status away from success.
TEST_F(StatusReportTest, ARunningServerWithChangedSettingsAndARivalOnItsPort) {
    StatusFacts facts = runningFacts();
    facts.settings->values.listenPort = 1240;
    // The rival is added to everyServer only, not to servers, so it counts as another folder's
    // server. Its command line also says port 1234, and that shared port is what the second
    // warning reports.
    const RTD::ServerProcess rival = process(812, kAlice, "/srv/other");
    facts.folder.everyServer.push_back(rival);
    facts.processes.push_back(processFacts(rival, "alice", "1234"));
    RTD::log::ParsedRecord record;
    // The raw ESC byte in the record must reach the rendered text as the two characters \e.
    record.text = "2026-12-12 20:00:01.000 INFO  [7] [f@1] \x1b[31mstarted\n";
    facts.records = {record};

    // decideStatus only reads the facts, so the same facts always give the same text and document.
    const StatusReport report = decideStatus(facts);
    EXPECT_EQ(report.toText(),
              "RTD server: running (pid 731), listening on 127.0.0.1:1234\n"
              "     Folder: /srv/editor\n"
              "      Owner: editor1\n"
              "    Started: 2026-12-12 20:00:00; 1h 1min ago\n"
              "    Command: /opt/OrvoRTDServer --host localhost --port 1234 --rtdhost localhost\n"
              "             --rtdport 50251 --rtduse 0 --readtimems 3000\n"
              "    Warning: the settings have changed since the server started:\n"
              "             listenPort 1234 → 1240; restart to apply\n"
              "    Warning: 127.0.0.1:1234 is also the address of pid 812 (user alice, folder\n"
              "             /srv/other); give each server a port of its own: orvo-rtdctl\n"
              "             settings set listenPort N\n"
              "\n"
              "2026-12-12 20:00:01.000 INFO  [7] [f@1] \\e[31mstarted\n");
    // Warnings are text only; a running, published server of this user still exits with kSuccess.
    EXPECT_EQ(report.exitStatus(), kSuccess);

    const json document = report.toJson();
    EXPECT_EQ(document["state"], "running");
    EXPECT_EQ(document["pid"], 731);
    EXPECT_EQ(document["host"], "127.0.0.1");
    // 3660 is kNow minus kStarted, the same span the text shows as 1h 1min.
    EXPECT_EQ(document["uptime_seconds"], 3660);
    EXPECT_EQ(document["shared_port_with"], json::array({812}));
    EXPECT_EQ(document["settings_changed"],
              json::parse(R"([{"key":"listenPort","started_with":1234,"now":1240}])"));
    EXPECT_EQ(document["records"].size(), 1u);
}

// Each outcome's document has every key of the shape, and only those: scripts read one shape.
TEST_F(StatusReportTest, EveryOutcomeHasTheShapesKeys) {
    // The four outcomes checked are: no server; a running server; alice's server in this folder,
    // which this user cannot see; and a running server whose settings fail to load.
    StatusFacts unseen = folderFacts();
    const RTD::ServerProcess alices = process(731, kAlice, "/srv/editor");
    unseen.folder.servers = {alices};
    unseen.folder.everyServer = {alices};
    unseen.processes = {processFacts(alices, "alice", "1234")};
    StatusFacts unreadableSettings = runningFacts();
    // A failed load leaves no settings to compare, and its document carries settings_error, built
    // from settingsFile and checkCommand.
    unreadableSettings.settings->result = RTD::SettingsLoad::Result::failed;

    const DocumentShape shape = StatusReport::shape();
    for (const StatusFacts& facts : {folderFacts(), runningFacts(), unseen, unreadableSettings}) {
        const json document = decideStatus(facts).toJson();
        std::vector<std::string> keys;
        // nlohmann::json objects keep their keys sorted by default. The expected keys are
        // therefore sorted too before the two lists are compared, and any key missing from the
        // shape or added to it shows up as a mismatch.
        for (const auto& item : document.items()) {
            keys.push_back(item.key());
        }
        std::vector<std::string> expected = shape.keys;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(keys, expected) << document.dump();
    }
    EXPECT_EQ(decideStatus(unreadableSettings).toJson()["settings_error"],
              "the module cannot load its settings from /home/editor1/.Orvo/editor now; run "
              "'orvo-rtdctl check' for details");
}

// The server runs in this folder but as alice. It is reported as unseen, because the editor of
// editor1 believes only editor1's servers.
TEST_F(StatusReportTest, AnotherUsersServerIsNamedAndNotActedOnAsThisUsers) {
    StatusFacts facts = folderFacts();
    const RTD::ServerProcess alices = process(731, kAlice, "/srv/editor");
    facts.folder.servers = {alices};
    facts.folder.everyServer = {alices};
    facts.processes = {processFacts(alices, "alice", "1234")};
    facts.settings = RTD::SettingsLoad{};
    // The listen address shown then comes from the command line, since nothing was published. This
    // user's listenPort of 1240 is not compared with the server's.
    facts.settings->values.listenPort = 1240;  // this user's settings are not alice's

    const StatusReport report = decideStatus(facts);
    EXPECT_EQ(report.toText(),
              "RTD server: running as another user, unseen (pid 731, user alice)\n"
              "     Folder: /srv/editor\n"
              "      Owner: alice\n"
              "    Started: 2026-12-12 20:00:00; 1h 1min ago\n"
              "     Unseen: it runs as user alice, and the editor of user editor1 believes only\n"
              "             its own user's servers\n"
              "     Listen: 127.0.0.1:1234 (from its command line)\n"
              "    Command: /opt/OrvoRTDServer --host localhost --port 1234 --rtdhost localhost\n"
              "             --rtdport 50251 --rtduse 0 --readtimems 3000\n");
    // A server that exists but that the editor cannot see is neither running nor stopped for this
    // user, so the exit status is kUnknown.
    EXPECT_EQ(report.exitStatus(), kUnknown);
    // settings_changed is still present in the document, but null, because no comparison was made.
    EXPECT_TRUE(report.toJson()["settings_changed"].is_null());
}

// With no server in the folder, the report tells what is known instead: an unclean end, the last
// start and its exit status, the last lines of output, and how many servers run in other folders.
TEST_F(StatusReportTest, NoServerTellsTheLastStartAndWhereServersRun) {
    StatusFacts facts = folderFacts();
    facts.folder.everyServer = {process(812, kAlice, "/srv/other"),
                                process(813, kEditor, "/srv/third")};
    // The pid of the last server that ended without cleaning up. A value of 0 means none: after
    // the reset below, the "Ended" line is gone.
    facts.folder.endedUncleanly = 700;
    StartOutcome last;
    last.time = kStarted;
    last.pid = 730;
    last.outcome = "ended";
    last.exitStatus = 3;
    facts.lastStart = last;
    // The BEL byte in the output must be shown as \x07, since output lines are escaped like
    // records.
    facts.lastOutput = {"cannot listen on port 1234", "bye\x07"};

    const StatusReport report = decideStatus(facts);
    EXPECT_EQ(report.toText(),
              "RTD server: not running\n"
              "     Folder: /srv/editor\n"
              "      Ended: the last server (pid 700) ended without cleaning up (killed or\n"
              "             crashed)\n"
              " Last start: 2026-12-12 20:00:00: pid 730 ended with exit status 3 before it\n"
              "             published its status\n"
              "\n"
              "Its last lines in /srv/editor/OrvoRTDServer.out:\n"
              "  cannot listen on port 1234\n"
              "  bye\\x07\n"
              "\n"
              "2 servers run in other folders: orvo-rtdctl status --all\n");
    EXPECT_EQ(report.exitStatus(), kNotRunning);
    const json document = report.toJson();
    EXPECT_EQ(document["servers_elsewhere"], 2);
    EXPECT_EQ(document["ended_uncleanly_pid"], 700);
    EXPECT_EQ(document["last_start"]["exit_status"], 3);

    // The tool's own stop of that server is no crash; a folder where nothing ran yet gets the
    // next step instead.
    facts.startCommand = "orvo-rtdctl start";
    // A stop by the tool, recorded a minute after kStarted with pid 700 ended by SIGKILL, turns
    // the "Ended" line from a crash into that stop, with its time and signal.
    facts.lastStop = ToolStop{kStarted + 60, {{700, "SIGKILL"}}};
    const std::string text = decideStatus(facts).toText();
    EXPECT_NE(text.find("      Ended: the last server (pid 700) was stopped by orvo-rtdctl with "
                        "SIGKILL\n             at 2026-12-12 20:01:00\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(decideStatus(facts).toJson()["last_stop"]["ended"][0]["signal"], "SIGKILL");
    // With no last start, no unclean end, no output and no other servers, only the next step is
    // left to show, and it is built from startCommand.
    facts.lastStart.reset();
    facts.folder.endedUncleanly = 0;
    facts.lastOutput.clear();
    facts.folder.everyServer.clear();
    EXPECT_EQ(decideStatus(facts).toText(),
              "RTD server: not running\n"
              "     Folder: /srv/editor\n"
              "       Next: start it: orvo-rtdctl start\n");
}

// The status semaphore held by another folder's server: who, and the command that frees it;
// held by one that has ended, it is left taken.
TEST_F(StatusReportTest, ASemaphoreHeldByAServerNamesItAndItsRemedy) {
    // The semaphore was not free: pid 4711 has held it for 12 seconds, and the read went ahead
    // without it after waiting 3000 ms, shown as "3s". The holder is another folder's server, and
    // its restart command is quoted because the folder name has a space.
    StatusFacts facts = folderFacts();
    facts.folder.semaphore.outcome = RTD::SemaphoreUse::Outcome::notFree;
    facts.folder.semaphore.lastHolder = 4711;
    facts.folder.semaphore.heldFor = std::chrono::seconds(12);
    facts.folder.semaphore.waited = std::chrono::milliseconds(3000);
    facts.folder.holder = {4711,       "/opt/OrvoRTDServer",
                           "alice",    true,
                           "/srv/a b", "orvo-rtdctl -C '/srv/a b' --user alice restart"};

    const StatusReport report = decideStatus(facts);
    EXPECT_EQ(report.toText(),
              "RTD server: not running\n"
              "     Folder: /srv/editor\n"
              "  Semaphore: taken by pid 4711 (/opt/OrvoRTDServer, user alice) for 12s; read\n"
              "             without it after waiting 3s; it is the RTD server of /srv/a b,\n"
              "             which a restart frees: orvo-rtdctl -C '/srv/a b' --user alice\n"
              "             restart\n");
    const json semaphore = report.toJson()["semaphore"];
    EXPECT_EQ(semaphore["case"], "held");
    EXPECT_EQ(semaphore["holder"]["command"], "orvo-rtdctl -C '/srv/a b' --user alice restart");

    // A wait that is not a whole number of seconds keeps its fraction: 500 ms shows as 0.5s.
    facts.folder.semaphore.waited = std::chrono::milliseconds(500);
    EXPECT_NE(decideStatus(facts).toText().find("without it after waiting 0.5s;"),
              std::string::npos);

    // Once the holder has ended, nobody will release the semaphore, and the case becomes
    // left_taken.
    facts.folder.holderEnded = true;
    EXPECT_EQ(decideStatus(facts).toJson()["semaphore"]["case"], "left_taken");
}

// Another user's segment under the folder's key is no server but a collision: its owner, its
// maker and who can remove the key file. Another user's semaphore is a collision too when the
// TMPDIR is this user's alone.
TEST_F(StatusReportTest, AKeyCollisionNamesItsOwnerAndTheRemedy) {
    // Shared opening of the collision text. Each case appends the remedy that fits who owns the
    // key file.
    const std::string segment =
        "the key collides with a status segment of user alice (made by pid 17), which no server "
        "of this folder made, so none could publish its status here; ";
    const std::string remove =
        "remove the key file d2e0bf41-25e6-4dc4-8600-96d648d2c40f here, "
        "and a start makes one with another key";
    // keyFileOwner decides the remedy. When it is this user, the remedy is to remove the key file.
    // When it is another user, that owner is named as the one who can remove it.
    struct Case {
        uid_t keyFileOwner;
        uid_t segmentOwner;
        std::string collision;
    };
    for (const Case& c :
         {Case{kEditor, kAlice, segment + remove},
          Case{kAlice, 1002,
               replaceUser(segment, "1002") +
                   "user alice, its owner, can remove the key file "
                   "d2e0bf41-25e6-4dc4-8600-96d648d2c40f here, and a start then makes one with "
                   "another key"}}) {
        StatusFacts facts = folderFacts();
        facts.folder.keyFileOwner = c.keyFileOwner;
        // Another user's segment under this folder's key, made by pid 17. With no server of this
        // folder in it, the report treats it as a collision, not as a server.
        facts.folder.foreignSegment = FolderFacts::ForeignSegment{c.segmentOwner, 17};
        const StatusReport report = decideStatus(facts);
        EXPECT_EQ(report.toJson()["key_collision"], c.collision);
        // The text shows the same collision under a "Collides:" label.
        EXPECT_NE(report.toText().find("   Collides: the key collides with a status segment"),
                  std::string::npos)
            << report.toText();
        EXPECT_EQ(report.exitStatus(), kNotRunning);
    }

    StatusFacts facts = folderFacts();
    // The semaphore was not used because another user owns it.
    facts.folder.semaphore.outcome = RTD::SemaphoreUse::Outcome::notUsed;
    facts.folder.semaphore.reason = RTD::SemaphoreUse::Reason::anotherUser;
    facts.folder.semaphore.owner = kAlice;
    // With the key file in /tmp and TMPDIR not shared, this is reported as a key collision. The
    // text carries the remedy, built from semaphoreKeyFile.
    const json squatted = decideStatus(facts).toJson()["semaphore"];
    EXPECT_EQ(squatted["case"], "key_collision");
    EXPECT_EQ(squatted["text"],
              "belongs to user alice, yet its key file lies in /tmp, where no other user may "
              "write: that user made a semaphore under the same key (a key collision); this "
              "user's reads go without it, and a server is seen all the same. For another key, "
              "remove the key file /tmp/qipc_systemsem_orvo (the module's next read makes a new "
              "one)");
    // Once the temporary folder is shared, another user's semaphore is ordinary, and the case
    // becomes owned_by_other_user.
    facts.folder.temporaryFolderShared = true;
    const json shared = decideStatus(facts).toJson()["semaphore"];
    EXPECT_EQ(shared["case"], "owned_by_other_user");
    EXPECT_EQ(shared["text"], "belongs to user alice, shared in /tmp (not a fault)");
}

TEST_F(StatusReportTest, TheListOfEveryServerAlignsItsColumns) {
    // With no rows, the list is a single line naming the program, and the exit status is
    // kNotRunning.
    ServerListReport report;
    report.program = "/opt/OrvoRTDServer";
    report.now = kNow;
    EXPECT_EQ(report.toText(),
              "RTD server: none running on this machine (program /opt/OrvoRTDServer)\n");
    EXPECT_EQ(report.exitStatus(), kNotRunning);

    const RTD::protocol::ServerStatus block{true, 0x7f000001, 1234, 731};
    // A row given a published status block shows as visible. A row given nullptr has no status and
    // shows as unknown.
    report.rows.push_back(
        showServer(processFacts(process(731, kEditor, "/srv/editor"), "editor1", "1234"), &block));
    // Another user's process whose program and folder cannot be read. Its folder is shown as "?"
    // with the reason, and as null in the document.
    RTD::ServerProcess hidden = process(9001, kAlice, "");
    hidden.programKnown = false;
    report.rows.push_back(showServer(processFacts(hidden, "alice", "1300"), nullptr));
    // Each column is as wide as its widest entry plus two spaces. "9001" makes the PID column six
    // wide here; once that row is gone below, "731" makes it five.
    EXPECT_EQ(report.toText(),
              "PID   USER     LISTEN          STATUS   WORKING FOLDER\n"
              "731   editor1  127.0.0.1:1234  visible  /srv/editor\n"
              "9001  alice    127.0.0.1:1300  unknown  ? (another user's: its folder and program "
              "cannot be read)\n");
    const json rows = report.toJson();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["visible"], true);
    EXPECT_EQ(rows[1]["working_folder"], nullptr);
    EXPECT_EQ(rows[1]["others_hidden"], false);
    // The list exits with its worst row, and says why a row is not healthy.
    EXPECT_EQ(report.exitStatus(), kUnknown);
    EXPECT_EQ(rows[0]["state"], "running");
    EXPECT_EQ(rows[0]["reason"], nullptr);
    EXPECT_EQ(rows[1]["state"], "unseen");
    EXPECT_EQ(rows[1]["reason"], "another user's: its folder and program cannot be read");
    report.rows.pop_back();
    EXPECT_EQ(report.exitStatus(), kSuccess);
    // A frozen server is seen, yet answers nothing.
    report.rows[0].facts.stopped = true;
    EXPECT_EQ(report.exitStatus(), kUnknown);
    EXPECT_EQ(report.toText(),
              "PID  USER     LISTEN          STATUS   WORKING FOLDER\n"
              "731  editor1  127.0.0.1:1234  stopped  /srv/editor\n");
    EXPECT_EQ(report.toJson()[0]["stopped"], true);
    EXPECT_EQ(report.toJson()[0]["reason"],
              "stopped by a signal: it answers nothing until it gets SIGCONT (a stop or restart "
              "ends it)");

    // Under a /proc that hides other users' processes, the list says what it cannot see.
    report.rows.clear();
    // An empty list under hidepid adds a line saying that other users' servers are left out.
    report.othersHidden = true;
    EXPECT_EQ(report.toText(),
              "RTD server: none running on this machine (program /opt/OrvoRTDServer)\n"
              "other users' processes are hidden from this user (/proc is mounted with hidepid): "
              "their servers are not listed\n");
}

TEST(ActionReportTest, EachActionHasItsKeysAndTheServers) {
    // The keys a command's document has, in their order.
    const auto keys = [](Action action) { return actionShape(action).keys; };
    const std::vector<std::string> server = {"action", "running", "published",     "pid",
                                             "host",   "port",    "working_folder"};
    // Every action's keys begin with the seven server keys in this order and end with "error".
    // std::equal relies on each list having at least those seven keys.
    for (const Action action : {Action::start, Action::stop, Action::restart}) {
        const std::vector<std::string> all = keys(action);
        EXPECT_TRUE(std::equal(server.begin(), server.end(), all.begin()));
        EXPECT_EQ(all.back(), "error");
    }
    // True when the action's document carries the key. This separates the keys each action has of
    // its own.
    const auto has = [&keys](Action action, const std::string& key) {
        const auto all = keys(action);
        return std::find(all.begin(), all.end(), key) != all.end();
    };
    EXPECT_TRUE(has(Action::start, "exit_status") && !has(Action::start, "stopped_pids"));
    EXPECT_TRUE(has(Action::stop, "killed_pids") && !has(Action::stop, "output"));
    EXPECT_TRUE(has(Action::restart, "output") && has(Action::restart, "stopped_pid"));
}

// A document has its command's keys whatever was learnt; what a look saw replaces what an
// earlier one did, the address included.
TEST(ActionReportTest, TheDocumentHoldsWhatTheLastLookSaw) {
    FolderFacts facts;
    facts.folder = "/srv/editor";
    facts.status.sighting = RTD::Sighting::server;
    facts.status.status = {true, 0x7f000001, 1234, 731};
    // A ServerProcess built in aggregate order: pid, uid, folder, then a nullopt field and true.
    facts.servers = {RTD::ServerProcess{731, kEditor, "/srv/editor", std::nullopt, true}};

    ActionReport report;
    // An emplaced list renders as [] and an unset one as null, which is why stopped_pids and
    // killed_pids differ from stopped_pid in the document below.
    report.stoppedPids.emplace();
    report.killedPids.emplace();
    // saw copies in what a look found. action is set independently of it.
    report.saw(facts);
    report.action = "started";
    // Compares whole objects, so restart's document must have exactly these keys; the order of
    // keys in the literal does not matter.
    EXPECT_EQ(report.toJson(Action::restart),
              json::parse(R"({"action":"started","running":true,"published":true,"pid":731,
                  "host":"127.0.0.1","port":1234,"working_folder":"/srv/editor",
                  "exit_status":null,"signal":null,"output":null,"settings_not_as_written":null,
                  "stopped_pid":null,"stopped_pids":[],"killed_pids":[],"error":null})"));

    // Clearing the published status while the process stays in servers leaves running true but
    // published false, and the address of the earlier look is dropped, so host and port become
    // null.
    facts.status = {};  // it has not published (any more)
    report.saw(facts);
    const json document = report.toJson(Action::start);
    EXPECT_EQ(document["published"], false);
    EXPECT_EQ(document["running"], true);
    EXPECT_TRUE(document["host"].is_null() && document["port"].is_null());
    EXPECT_FALSE(document.contains("stopped_pids"));
    // inFolder gives a report that knows only its folder, and that folder still fills
    // working_folder.
    EXPECT_EQ(ActionReport::inFolder("/").toJson(Action::stop)["working_folder"], "/");
}

// A record's level is its word, and its text reaches a terminal escaped.
TEST(RecordReportTest, ARecordAsLogPrintsIt) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The record's fields and its text line are set separately: the text is printed as log output,
    // while the JSON takes the fields.
    Record record;
    record.time = "2026-12-12 20:00:01.250";
    record.severity = RTD::Severity::warning;
    record.thread = 7;
    record.function = "executeJsonRequest";
    record.line = 12;
    record.message = "bad \x1b]0;title\x07";
    record.text = "2026-12-12 20:00:01.250 WARN  [7] [executeJsonRequest@12] bad \x1b]0;title\x07";
    // With the first flag false the record prints as its text: ESC shows as \e, BEL as \x07, and a
    // newline is added.
    EXPECT_EQ(recordText(record, false, true),
              "2026-12-12 20:00:01.250 WARN  [7] [executeJsonRequest@12] bad \\e]0;title\\x07\n");
    // With the last flag false no newline is added, so the output ends in the 7 of the escaped
    // BEL.
    EXPECT_EQ(recordText(record, false, false).back(), '7');
    // With the first flag true the output is a JSON document. The level is the word "warning", not
    // WARN, and the time gets an ISO form with the +00:00 of the TZ set above.
    const json document = json::parse(recordText(record, true, true));
    EXPECT_EQ(document["level"], "warning");
    EXPECT_EQ(document["time"], "2026-12-12T20:00:01.250+00:00");
    EXPECT_EQ(document["function"], "executeJsonRequest");

    // Continuation lines carry no severity, and their level is null.
    Record continuation;  // lines before a file's first record
    continuation.message = continuation.text = "tail of an older record\n";
    EXPECT_TRUE(recordJson(continuation)["level"].is_null());
}

// The edges of what is escaped, and an escaped text escapes to itself.
TEST(EscapeControlsTest, EscapesExactlyWhatDrivesATerminal) {
    // Each pair is the input and what is shown. C1 controls and the bidirectional embedding and
    // isolate characters are escaped as bytes, while their neighbours pass through. A truncated
    // UTF-8 sequence is escaped byte by byte. Tab passes, but newline, DEL and ESC do not.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xc2\x9f", "\\xc2\\x9f"},           // U+009F, the last C1
        {"\xc2\xa0", "\xc2\xa0"},             // U+00A0 no-break space
        {"\xe2\x80\xa9", "\xe2\x80\xa9"},     // U+2029 before the embeddings
        {"\xe2\x80\xaa", "\\xe2\\x80\\xaa"},  // U+202A
        {"\xe2\x80\xae", "\\xe2\\x80\\xae"},  // U+202E
        {"\xe2\x80\xaf", "\xe2\x80\xaf"},     // U+202F
        {"\xe2\x81\xa5", "\xe2\x81\xa5"},     // U+2065
        {"\xe2\x81\xa6", "\\xe2\\x81\\xa6"},  // U+2066
        {"\xe2\x81\xa9", "\\xe2\\x81\\xa9"},  // U+2069
        {"\xe2\x81\xaa", "\xe2\x81\xaa"},     // U+206A
        {"\xe2\x80", "\\xe2\\x80"},           // cut short
        {"a\tb\n\x7f\x1b", "a\tb\\x0a\\x7f\\e"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(escapeControls(text), shown) << shown;
        // Escaped text contains only printable characters and backslashes, and backslashes are
        // left alone, so escaping it again changes nothing.
        EXPECT_EQ(escapeControls(shown), shown);
    }
}

TEST(CheckReportTest, TheSummaryCountsAndStrictFailsOnWarnings) {
    // One warning leaves the file valid and the check passed. The summary counts the warning.
    CheckReport report;
    report.file = "editor.json";
    report.check.diagnostics = {
        {Diagnostic::Kind::warning, 2, 3, "logLevell", "unknown key", "", 0}};
    EXPECT_TRUE(report.passed());
    EXPECT_EQ(report.summary(), "editor.json: valid, 1 warning");
    // Under strict, warnings fail. The summary says why, and the document's error repeats the
    // summary.
    report.strict = true;
    EXPECT_FALSE(report.passed());
    EXPECT_EQ(report.summary(), "editor.json: valid, 1 warning (--strict: warnings fail)");
    EXPECT_EQ(report.toJson()["error"], report.summary());
    // A warning's JSON has exactly these four keys, so the diagnostic's last two fields do not
    // appear.
    EXPECT_EQ(report.toJson()["warnings"][0],
              json::parse(R"({"line":2,"column":3,"key":"logLevell","message":"unknown key"})"));

    // With an error added, the summary counts both kinds. Because moduleFile is false, the text
    // adds the line naming the file the module actually reads.
    report.check.valid = false;
    report.check.diagnostics.push_back({Diagnostic::Kind::error, 0, 0, "", "not JSON", "", 0});
    report.moduleFile = false;
    report.moduleSettingsFile = "/home/editor1/.Orvo/editor";
    EXPECT_EQ(report.toText(),
              "editor.json: invalid, 1 error, 1 warning\n"
              "the module reads /home/editor1/.Orvo/editor\n");
    EXPECT_TRUE(report.toJson()["errors"][0]["line"].is_null());
}

}  // namespace
