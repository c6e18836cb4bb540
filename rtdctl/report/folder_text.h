// The facts of a folder as status and the actions say them: the server's line, why the editor
// cannot see it, what the status semaphore's state means and what to do about it. Only words:
// every fact was read before (machine/folder_facts.h).
#pragma once

#include "rtdctl/machine/folder_facts.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace Orvo {
namespace RtdCtl {

/// "127.0.0.1:1234"; "?:1234" without a host; "" without a port. A server that is not seen has
/// the address of its command line, "localhost" as "127.0.0.1", as servers publish it.
std::string address(const std::string& host, const std::optional<std::uint16_t>& port);

/// The first line of status, and the line of an action that leaves a server running, with its
/// line end:
///   "RTD server: running (pid 731), listening on 127.0.0.1:1234"
///   "RTD server: running (pid 731), but the editor cannot see it"
///   "RTD server: running as another user, unseen (pid 731, user alice)"
///   "RTD server: running (stopped by a signal) (pid 731), listening on 127.0.0.1:1234"
///   "RTD server: not running"
std::string serverLine(const FolderFacts& facts);

/// Why the editor cannot see the folder's server (for State::unseen):
///   "the key file d2e0bf41-25e6-4dc4-8600-96d648d2c40f is missing"
///   "it runs as user alice, and the editor of user root believes only its own user's
///    servers"
std::string whyUnseen(const FolderFacts& facts);

/// "the key collides with the server of /srv/b (pid 812); remove the key file … here, and a
/// start makes one with another key", or with "a status segment of user bob (made by pid 17),
/// which no server of this folder made, …"; "" for no collision.
std::string collision(const FolderFacts& facts);

/// Who holds the status semaphore that the read found not free:
///   "taken by pid 4711 (/usr/bin/python3, user alice) for 12s".
std::string semaphoreHolder(const FolderFacts& facts);
/// What to do about a holder that is an RTD server, or "": "; it is the RTD server of /srv/a,
/// which a restart frees: orvo-rtdctl -C /srv/a restart".
std::string semaphoreRemedy(const FolderFacts& facts);
/// What the read did without the status semaphore, for anything but taken:
///   "taken by pid 4711 (…) for 12s; read without it after waiting 3s"
///   "belongs to user alice, shared in /tmp (not a fault)"
std::string semaphoreText(const FolderFacts& facts);
/// Which case of the semaphore the read met, for scripts: "held" (by a live process),
/// "left_taken" (by one that has ended), "owned_by_other_user" (in a TMPDIR users share),
/// "key_collision" (another user's in a TMPDIR only its owner may write in), "no_temporary_folder",
/// "not_a_regular_file", "unusable", "taken" (used), "none" (there is none).
const char* semaphoreCase(const FolderFacts& facts);

/// A setting as the settings file writes it, from the text the server gets: "1234" => 1234,
/// "1" => true for useJSONtoRTD, "localhost" => "localhost"; a text the key never gives as it
/// stands ("80000" for a port).
nlohmann::json settingValue(const std::string& key, const std::string& text);

/// "listenPort 1234 → 1240", "useJSONtoRTD false → true", "listenHost (not given) → localhost".
std::string changeText(const SettingChange& change);

}  // namespace RtdCtl
}  // namespace Orvo
