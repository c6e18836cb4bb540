/*
 * Turns folder facts that were read earlier into what status and the actions print, plus the case
 * names scripts read. It covers the server's line, why a server is unseen, a key collision and its
 * remedy, the status semaphore's state, and changes to settings. Each function works from
 * FolderFacts or a SettingChange alone. collision, semaphoreHolder and semaphoreRemedy are pieces
 * that whyUnseen and semaphoreText put into longer texts.
 */
#include "rtdctl/report/folder_text.h"

#include "rtd/protocol/status.h"
#include "rtd/server/status_block.h"
#include "rtd/settings/setting_keys.h"
#include "rtdctl/cli/output.h"

#include <algorithm>

namespace Orvo {
namespace RtdCtl {
namespace {

std::string stopped(const FolderFacts& facts) {
    return facts.stopped ? " (stopped by a signal)" : "";
}

}  // namespace

std::string address(const std::string& host, const std::optional<std::uint16_t>& port) {
    // No port gives "" whatever the host; a port with an empty host gives "?:1234".
    return port ? (host.empty() ? "?" : host) + ":" + std::to_string(*port) : "";
}

std::string serverLine(const FolderFacts& facts) {
    const std::string pid = std::to_string(facts.pid());
    switch (facts.state()) {
        case FolderFacts::State::running: {
            const RTD::protocol::ServerStatus& status = facts.status.status;
            return "RTD server: running" + stopped(facts) + " (pid " + pid + "), listening on " +
                   address(status.address ? RTD::protocol::ipv4Text(*status.address) : "",
                           status.port) +
                   "\n";
        }
        case FolderFacts::State::unseen:
            // When none of the servers found runs as this user, the line names the user of the
            // first one found.
            if (std::none_of(facts.servers.begin(), facts.servers.end(),
                             [&facts](const auto& server) { return server.uid == facts.me; })) {
                return "RTD server: running as another user, unseen (pid " + pid + ", user " +
                       escapeControls(facts.userOf(facts.servers.front().uid)) + ")\n";
            }
            return "RTD server: running" + stopped(facts) + " (pid " + pid +
                   "), but the editor cannot see it\n";
        case FolderFacts::State::notRunning:
            break;
    }
    return "RTD server: not running\n";
}

std::string whyUnseen(const FolderFacts& facts) {
    // A server of another user decides the reason before the sighting is looked at at all.
    for (const RTD::ServerProcess& server : facts.servers) {
        if (server.uid != facts.me) {
            // The module believes only a server of this user's.
            return "it runs as user " + facts.userOf(server.uid) + ", and the editor of user " +
                   facts.userOf(facts.me) + " believes only its own user's servers";
        }
    }
    switch (facts.status.sighting) {
        // With nothing sighted, a missing key file is the reason; any other key file state means
        // the server has not published yet.
        case RTD::Sighting::nothing:
            return facts.status.keyFile.verdict == RTD::KeyFileVerdict::missing
                       ? describe(facts.status.keyFile)
                       : "it has not published its status (yet)";
        case RTD::Sighting::server:
            // A seen server needs no reason, so the text is empty.
            return {};
        case RTD::Sighting::keyFile:
        case RTD::Sighting::segmentForeign:
        case RTD::Sighting::abandoned:
            break;
        case RTD::Sighting::notThisFolders:
            // A status of another folder is told as a collision only when the colliding server's
            // pid is known; otherwise it gets the general description.
            if (facts.collidingPid != 0) {
                return collision(facts);
            }
            break;
    }
    // The remaining sightings use the protocol's own description of the status.
    return RTD::describe(facts.status);
}

std::string collision(const FolderFacts& facts) {
    const std::string keyFile = RTD::statusBlock::kSegmentName;
    // Only the key file's owner (or root) can remove it.
    const std::string remedy =
        !facts.keyFileOwner || *facts.keyFileOwner == facts.me
            ? "remove the key file " + keyFile + " here, and a start makes one with another key"
            : "user " + facts.userOf(*facts.keyFileOwner) +
                  ", its owner, can remove the key file " + keyFile +
                  " here, and a start then makes one with another key";
    // A foreign segment is reported before a colliding server; a maker of 0 or less leaves the pid
    // out.
    if (const auto& segment = facts.foreignSegment) {
        return "the key collides with a status segment of user " + facts.userOf(segment->owner) +
               (segment->maker > 0 ? " (made by pid " + std::to_string(segment->maker) + ")"
                                   : std::string()) +
               ", which no server of this folder made, so none could publish its status here; " +
               remedy;
    }
    // Neither a foreign segment nor a colliding server: no collision, empty text.
    if (facts.collidingPid == 0) {
        return {};
    }
    return "the key collides with the server of " + facts.collidingFolder + " (pid " +
           std::to_string(facts.collidingPid) + "); " + remedy;
}

std::string semaphoreHolder(const FolderFacts& facts) {
    const RTD::SemaphoreUse& use = facts.semaphore;
    const SemaphoreHolder& holder = facts.holder;
    // With lastHolder 4711 and a holder whose program is "/usr/bin/python3": "taken by pid 4711
    // (/usr/bin/python3, user alice) for 12s". An empty program shows "?", and a holder pid of 0
    // drops the parenthesis.
    return "taken " +
           (use.lastHolder > 0 ? "by pid " + std::to_string(use.lastHolder)
                               : std::string("by a process this one cannot name")) +
           (holder.pid != 0 ? " (" + (holder.program.empty() ? "?" : holder.program) + ", user " +
                                  holder.user + ")"
                            : "") +
           " for " + span(use.heldFor.count());
}

std::string semaphoreRemedy(const FolderFacts& facts) {
    const SemaphoreHolder& holder = facts.holder;
    // A remedy is given only when the holder is an RTD server; the restart command is added only
    // when one is known.
    if (!holder.server) {
        return {};
    }
    return "; it is the RTD server " +
           (holder.folder.empty() ? std::string("of a folder this user cannot read")
                                  : "of " + holder.folder) +
           (holder.command.empty() ? "" : ", which a restart frees: " + holder.command);
}

std::string semaphoreText(const FolderFacts& facts) {
    const RTD::SemaphoreUse& use = facts.semaphore;
    if (use.outcome == RTD::SemaphoreUse::Outcome::notFree) {
        // "3s", or "0.5s" for a look that stopped waiting on a holder that keeps it.
        const long long ms = use.waited.count();
        // Whole seconds go through span, so 3000 ms gives "3s" and 90000 gives "1min 30s".
        // Otherwise tenths are truncated: 500 gives "0.5s" and 2750 gives "2.7s".
        const std::string waited = ms % 1000 == 0 ? span(ms / 1000)
                                                  : std::to_string(ms / 1000) + "." +
                                                        std::to_string(ms % 1000 / 100) + "s";
        return semaphoreHolder(facts) + "; read without it after waiting " + waited +
               semaphoreRemedy(facts);
    }
    if (use.reason == RTD::SemaphoreUse::Reason::anotherUser) {
        const std::string& keyFile = facts.semaphoreKeyFile;
        // Everything before the last slash: "/tmp/k" gives "/tmp", "/k" gives "" (shown as "/"),
        // and a key with no slash is kept whole.
        const std::string folder = keyFile.substr(0, keyFile.rfind('/'));
        const std::string owner =
            std::string("belongs to ") +
            (use.owner < 0 ? "another user"
                           : "user " + facts.userOf(static_cast<uid_t>(use.owner)));
        if (!facts.temporaryFolderShared) {
            // No other user may make its key file there: it was made under the same key.
            return owner + ", yet its key file lies in " + (folder.empty() ? "/" : folder) +
                   ", where no other user may write: that user made a semaphore under the same "
                   "key (a key collision); this user's reads go without it, and a server is seen "
                   "all the same. For another key, remove the key file " +
                   (keyFile.empty() ? std::string("in the TMPDIR") : keyFile) +
                   " (the module's next read makes a new one)";
        }
        // Information, said in one line; the remedy is in the manual.
        return owner + ", shared in " + (folder.empty() ? "the TMPDIR" : folder) + " (not a fault)";
    }
    return RTD::describe(use);
}

const char* semaphoreCase(const FolderFacts& facts) {
    const RTD::SemaphoreUse& use = facts.semaphore;
    using Outcome = RTD::SemaphoreUse::Outcome;
    using Reason = RTD::SemaphoreUse::Reason;
    // A semaphore that is not free splits on whether its holder has ended; a used one is "taken";
    // otherwise the reason picks the case.
    if (use.outcome == Outcome::notFree) {
        return facts.holderEnded ? "left_taken" : "held";
    }
    if (use.outcome == Outcome::taken) {
        return "taken";
    }
    switch (use.reason) {
        case Reason::none:
        case Reason::noSemaphore:
            break;
        case Reason::anotherUser:
            // The same split as semaphoreText: a shared TMPDIR means another user's semaphore, and
            // one only its owner may write in means a key collision.
            return facts.temporaryFolderShared ? "owned_by_other_user" : "key_collision";
        case Reason::noTemporaryFolder:
            return "no_temporary_folder";
        case Reason::notARegularFile:
            return "not_a_regular_file";
        case Reason::unusable:
            return "unusable";
    }
    // Reasons none and noSemaphore both come out as "none".
    return "none";
}

nlohmann::json settingValue(const std::string& key, const std::string& text) {
    const RTD::SettingKey* setting = RTD::findSettingKey(key);
    RTD::OrvoRTDSettings value;
    // An unknown key, or a text the key cannot read such as "80000" for a port, is returned as the
    // JSON string it came as.
    if (setting == nullptr || !RTD::readSettingText(*setting, text, value)) {
        return text;
    }
    return RTD::settingJson(*setting, value);
}

std::string changeText(const SettingChange& change) {
    const auto shown = [&change](const std::string& text) {
        const nlohmann::json value = settingValue(change.key, text);
        // Strings are shown without quotes; numbers and booleans as JSON text, such as 1234 or
        // true.
        return value.is_string() ? value.get<std::string>() : value.dump();
    };
    // From a command line and a settings file: escaped as every field is.
    return escapeControls(change.key + " " +
                          (change.startedWith ? shown(*change.startedWith) : "(not given)") +
                          " → " + shown(change.now));
}

}  // namespace RtdCtl
}  // namespace Orvo
