#include "rtd/request/settings_and_log_setup.h"

#include "rtd/logging/log.h"
#include "rtd/settings/settings.h"
#include "rtd/system/standard_output.h"

#include <exception>
#include <mutex>
#include <ostream>
#include <stdexcept>

namespace Orvo {
namespace RTD {
namespace {

// The settings file's values, or the defaults with the default file written when there is none.
// Throws when the process can have no settings: the file fails to load, or no folder can be
// made for the default one.
OrvoRTDSettings loadForThisProcess() {
    const boost::filesystem::path file = getEditorSettingsFile();
    const SettingsLoad load = loadSettings(file);
    if (load.result == SettingsLoad::Result::failed) {
        throw std::runtime_error(load.reason);
    }
    if (load.result == SettingsLoad::Result::noFile) {
        const DefaultFileWrite written = writeDefaultSettings(file);
        if (written.result == DefaultFileWrite::Result::folderNotMade) {
            throw std::runtime_error(written.reason);
        }
    }
    return load.values;
}

}  // namespace

OrvoRTDSettings& OrvoRTDSettings::instance() {
    // Every request comes here: the path is built only when it is logged or loaded.
    LOG_INFO << "Read config file " << getEditorSettingsFile();
    // A load that throws leaves this unbuilt; the next call tries again. Never destroyed: a
    // host may send requests while it exits.
    static OrvoRTDSettings& settings = *new OrvoRTDSettings(loadForThisProcess());
    return settings;
}

OrvoRTDSettings* initLogger() {
    try {
        OrvoRTDSettings& settings = OrvoRTDSettings::instance();
        static std::once_flag setUpOnce;
        std::call_once(setUpOnce, [&settings] { log::setUp(settings.logLevel); });
        return &settings;
    } catch (const std::exception&) {
        // The host's console, no line end.
        writeStandardOutput([](std::ostream& out) { out << "Error on plog initialization"; });
        return nullptr;
    }
}

}  // namespace RTD
}  // namespace Orvo
