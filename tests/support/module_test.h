// What every test of the RTD module needs: a fresh home (for the settings file) and working
// folder (for the log and the status segment's key file), and a child process that uses both.
#pragma once

#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <string>

namespace orvo_test {

class ModuleTest : public ::testing::Test {
protected:
    TempDir home;
    TempDir work;
    const std::string settingsFile = home / ".Orvo/editor/OrvoRTD_settings.json";

    /// Writes the settings file, making its folders.
    void writeSettings(const std::string& content) {
        boost::filesystem::create_directories(boost::filesystem::path(settingsFile).parent_path());
        writeFile(settingsFile, content);
    }

    /// A child process with this case's HOME and working folder.
    ProcessOptions childOptions() const {
        ProcessOptions options;
        options.env["HOME"] = home.path();
        options.cwd = work.path();
        return options;
    }
};

}  // namespace orvo_test
