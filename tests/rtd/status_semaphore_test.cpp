// The status semaphore as a lock reports it, and its key file as the server's Qt names it. Every
// case runs in a child with a temporary folder of its own, since the process keeps one
// semaphore id for its life.
#include "rtd/server/status_semaphore.h"
#include "rtd/server/status_block.h"
#include "tests/support/module_test.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <QtCore/QSystemSemaphore>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using Orvo::RTD::SemaphoreUse;
using Orvo::RTD::StatusAccess;
using Orvo::RTD::StatusLock;
using orvo_test::TempDir;

// What the server's Qt makes in `tmpdir` for the status semaphore, and what the module names.
struct KeyFileCase {
    const char* name;
    // Makes the TMPDIR value from a fresh folder.
    std::function<std::string(const TempDir& folder)> tmpdir;
};

TEST(StatusSemaphoreKeyFile, IsTheFileTheServersQtMakes) {
    const std::vector<KeyFileCase> cases = {
        {"a folder", [](const TempDir& folder) { return folder.path(); }},
        {"a folder with a trailing slash", [](const TempDir& folder) { return folder / ""; }},
        {"a link to a folder",
         [](const TempDir& folder) {
             fs::create_directory(folder / "real");
             fs::create_directory_symlink(folder / "real", folder / "link");
             return folder / "link";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir folder;
        const std::string tmpdir = c.tmpdir(folder);
        orvo_test::ProcessOptions options;
        options.env["TMPDIR"] = tmpdir;
        const auto result = orvo_test::runInChild(
            [&folder] {
                std::vector<std::string> made;
                {
                    QSystemSemaphore server(Orvo::RTD::statusBlock::kSemaphoreName, 1);
                    for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
                        if (fs::is_regular_file(entry.symlink_status())) {
                            made.push_back(fs::canonical(entry.path()).string());
                        }
                    }
                }  // its maker removes the semaphore and the key file
                std::printf("%s\n", Orvo::RTD::statusSemaphoreKeyFile().c_str());
                for (const auto& file : made) {
                    std::printf("%s\n", file.c_str());
                }
                return 0;
            },
            options);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const std::string named =
            fs::canonical(tmpdir).string() + "/" + Orvo::RTD::statusBlock::kSemaphoreKeyFile;
        EXPECT_EQ(result.out, named + "\n" + named + "\n") << "the module's name, then Qt's files";
    }

    orvo_test::ProcessOptions missing;
    missing.env["TMPDIR"] = TempDir().path() + "/missing";
    EXPECT_EQ(orvo_test::runInChild(
                  [] { return Orvo::RTD::statusSemaphoreKeyFile().empty() ? 0 : 1; }, missing)
                  .exitCode,
              0)
        << "no file named for a temporary folder that does not exist";
}

// A semaphore behind `keyFile`, made as the server's Qt makes it; its id.
int makeSemaphore(const std::string& keyFile, int count) {
    orvo_test::writeFile(keyFile, "");
    const int id = ::semget(orvo_test::statusKey(keyFile), 1, 0600 | IPC_CREAT | IPC_EXCL);
    if (count > 0) {
        ::semctl(id, 0, SETVAL, count);
    }
    return id;
}

// Takes a lock in a fresh child with TMPDIR `tmp`: what it reported, as "outcome reason owner
// holder restored heldFor<60s", then its words.
std::string lockIn(const std::string& tmp, StatusAccess access) {
    orvo_test::ProcessOptions options;
    options.env["TMPDIR"] = tmp;
    const auto result = orvo_test::runInChild(
        [access] {
            StatusLock lock(std::chrono::milliseconds(100), access);
            const SemaphoreUse& use = lock.semaphore();
            std::printf("%d %d %lld %lld %d %d\n%s", static_cast<int>(use.outcome),
                        static_cast<int>(use.reason), use.owner, use.lastHolder, use.restored,
                        use.heldFor < std::chrono::seconds(60), Orvo::RTD::describe(use).c_str());
            return 0;
        },
        options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

std::string report(SemaphoreUse::Outcome outcome, SemaphoreUse::Reason reason, long long owner,
                   long long holder, bool restored) {
    return std::to_string(static_cast<int>(outcome)) + " " +
           std::to_string(static_cast<int>(reason)) + " " + std::to_string(owner) + " " +
           std::to_string(holder) + " " + std::to_string(restored) + " 1\n";
}

// What a lock found, for each access: a look changes nothing (no key file nor semaphore made,
// none repaired), a read makes and repairs; both say what they found, with the last holder.
TEST(StatusLock, ReportsWhatItFoundAndALookChangesNothing) {
    using O = SemaphoreUse::Outcome;
    using R = SemaphoreUse::Reason;
    const TempDir tmp{orvo_test::workBase()};
    const std::string keyFile = tmp / Orvo::RTD::statusBlock::kSemaphoreKeyFile;
    const std::string named = "Status semaphore " + fs::canonical(tmp.path()).string() + "/" +
                              Orvo::RTD::statusBlock::kSemaphoreKeyFile;
    const std::string us = std::to_string(::getpid());
    const long long other = orvo_test::kUnprivilegedUser;
    const std::string notFree = "Status semaphore not free after 100 ms (last taken by process ";
    const auto heldByUs = [&] {
        const int id = makeSemaphore(keyFile, 1);
        sembuf take{0, -1, 0};  // this process lives on
        ::semop(id, &take, 1);
    };
    const auto neverOperatedOn = [&] { makeSemaphore(keyFile, 0); };
    const auto othersKeyFile = [&] {
        orvo_test::writeFile(keyFile, "");
        ::chown(keyFile.c_str(), other, other);
    };
    struct Case {
        const char* name;
        std::function<void()> plant;
        StatusAccess access;
        std::string told;  // report() and the words
        int countAfter;    // -1: no semaphore
    };
    const std::vector<Case> cases = {
        {"nothing, looked at", [] {}, StatusAccess::look,
         report(O::notUsed, R::noSemaphore, -1, 0, false) + named +
             " does not exist; reading without it",
         -1},
        {"nothing, read", [] {}, StatusAccess::use,
         report(O::taken, R::none, -1, 0, false) + named + " taken", 1},
        {"a free one, looked at", [&] { makeSemaphore(keyFile, 1); }, StatusAccess::look,
         report(O::taken, R::none, -1, 0, false) + named + " taken", 1},
        {"held by a living process, looked at", heldByUs, StatusAccess::look,
         report(O::notFree, R::none, -1, ::getpid(), false) + notFree + us +
             "); reading without it",
         0},
        {"held by a living process, read", heldByUs, StatusAccess::use,
         report(O::notFree, R::none, -1, ::getpid(), false) + notFree + us +
             "); reading without it",
         0},
        {"never operated on, looked at", neverOperatedOn, StatusAccess::look,
         report(O::notFree, R::none, -1, 0, false) + notFree + "0); reading without it", 0},
        {"never operated on, read", neverOperatedOn, StatusAccess::use,
         report(O::notFree, R::none, -1, 0, true) +
             "Status semaphore was never given its count (its maker ended first); its count is "
             "restored",
         1},
        {"another user's key file, looked at", othersKeyFile, StatusAccess::look,
         report(O::notUsed, R::anotherUser, other, 0, false) + named +
             " belongs to user nobody; reading without it",
         -1},
        {"another user's key file, read", othersKeyFile, StatusAccess::use,
         report(O::notUsed, R::anotherUser, other, 0, false) + named +
             " belongs to user nobody; reading without it",
         -1},
    };
    const auto semaphoreId = [&] { return ::semget(orvo_test::statusKey(keyFile), 1, 0); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.plant.target_type() == typeid(othersKeyFile) && ::geteuid() != 0) {
            continue;  // only root may hand a file to another user
        }
        const bool keyFileBefore = (c.plant(), fs::exists(fs::symlink_status(keyFile)));
        EXPECT_EQ(lockIn(tmp.path(), c.access), c.told);
        const int id = semaphoreId();
        EXPECT_EQ(id < 0 ? -1 : ::semctl(id, 0, GETVAL), c.countAfter);
        if (c.access == StatusAccess::look) {
            EXPECT_EQ(fs::exists(fs::symlink_status(keyFile)), keyFileBefore) << "made nothing";
        }
        ::semctl(id, 0, IPC_RMID);
        fs::remove(keyFile);
    }
}

// A process that ended with the count taken and no undo to give it back: a read gives the count
// back and names that process, a look leaves it alone.
TEST(StatusLock, GivesBackTheCountAnEndedHolderKept) {
    const TempDir tmp{orvo_test::workBase()};
    const std::string keyFile = tmp / Orvo::RTD::statusBlock::kSemaphoreKeyFile;
    const int id = makeSemaphore(keyFile, 1);
    const int holder = orvo_test::forkChild([id] {
        sembuf take{0, -1, 0};
        return ::semop(id, &take, 1) == 0 ? 0 : 1;
    });
    ASSERT_EQ(orvo_test::waitFor(holder), 0);
    using O = SemaphoreUse::Outcome;
    EXPECT_EQ(lockIn(tmp.path(), StatusAccess::look),
              report(O::notFree, SemaphoreUse::Reason::none, -1, holder, false) +
                  "Status semaphore not free after 100 ms (last taken by process " +
                  std::to_string(holder) + "); reading without it");
    EXPECT_EQ(lockIn(tmp.path(), StatusAccess::use),
              report(O::notFree, SemaphoreUse::Reason::none, -1, holder, true) +
                  "Status semaphore was left taken by process " + std::to_string(holder) +
                  ", which has ended; its count is restored");
    EXPECT_EQ(::semctl(id, 0, GETVAL), 1);
    ::semctl(id, 0, IPC_RMID);
}

}  // namespace
