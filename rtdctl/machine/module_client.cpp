#include "rtdctl/machine/module_client.h"

#include "include/orvo/rtd_module.h"
#include "orvo/build_facts.h"
#include "rtd/system/descriptors.h"

#include <boost/dll/import.hpp>
#include <boost/filesystem/operations.hpp>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <string_view>

// The tool drives the module as a host does, by the installed header's names; the module's
// version script is where the version function's name is fixed. They must agree.
static_assert(std::string_view(orvo::rtd::kVersionFunction) == Orvo::Build::kModuleVersionSymbol,
              "include/orvo/rtd_module.h and rtd/plugin/exports.map name the version function "
              "differently");

namespace Orvo {
namespace RtdCtl {
namespace {

// While it lives, descriptor 1 (where the module writes its console records, its "program: "
// line and its destructor line) is /dev/null, or a copy of standard error for -v. The tool's
// standard output waits on a descriptor of 3 or above, so nothing the module opens meanwhile
// (its log) can take descriptor 1 from it.
class ModuleConsole {
public:
    explicit ModuleConsole(bool verbose) {
        std::cout.flush();
        std::fflush(stdout);
        saved_.reset(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
        stdoutClosed_ = !saved_ && errno == EBADF;
        if (!saved_ && !stdoutClosed_) {
            return;  // no copy to restore from: better the module's lines than a lost stdout
        }
        RTD::UniqueFd target(verbose ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1);
        if (!target) {
            target = RTD::openOwn("/dev/null", O_WRONLY);
        }
        if (target) {
            ::dup2(target.get(), STDOUT_FILENO);
        }
    }
    ~ModuleConsole() {
        std::cout.flush();
        std::fflush(stdout);
        if (saved_) {
            ::dup2(saved_.get(), STDOUT_FILENO);
        } else if (stdoutClosed_) {
            ::close(STDOUT_FILENO);
        }
    }
    ModuleConsole(const ModuleConsole&) = delete;
    ModuleConsole& operator=(const ModuleConsole&) = delete;

private:
    RTD::UniqueFd saved_;
    bool stdoutClosed_ = false;
};

// A stream buffer that writes straight to a descriptor it does not own; -1 drops what it gets.
class DescriptorBuffer : public std::streambuf {
public:
    /// Where it writes from now on.
    void target(int fd) { fd_ = fd; }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char byte = traits_type::to_char_type(c);
            write(&byte, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        write(data, static_cast<std::size_t>(size));
        return size;
    }

private:
    void write(const char* data, std::size_t size) {
        if (fd_ >= 0) {
            RTD::writeAll(fd_, data, size);
        }
    }
    int fd_ = -1;
};

// While the start request runs, descriptors 0 to 2 are what the server is to inherit: /dev/null,
// and its output file twice. The module's console lines (std::cout: its records, its
// "program: " line, its destructor line) go where ModuleConsole sends them, through std::cout's
// buffer instead of descriptor 1. Everything is put back afterwards.
class LaunchStreams {
public:
    LaunchStreams(bool verbose, int output) {
        std::cout.flush();
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd = 0; fd < 3; ++fd) {
            saved_[fd].reset(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
        }
        console_.target(verbose ? saved_[2].get() : -1);
        previous_ = std::cout.rdbuf(&console_);
        const RTD::UniqueFd null = RTD::openOwn("/dev/null", O_RDWR);
        const int target = output >= 0 ? output : null.get();
        if (null) {
            ::dup2(null.get(), STDIN_FILENO);
        }
        if (target >= 0) {
            ::dup2(target, STDOUT_FILENO);
            ::dup2(target, STDERR_FILENO);
        }
    }
    ~LaunchStreams() {
        std::cout.flush();
        std::cout.rdbuf(previous_);
        for (int fd = 0; fd < 3; ++fd) {
            if (saved_[fd]) {
                ::dup2(saved_[fd].get(), fd);
            }
        }
    }
    LaunchStreams(const LaunchStreams&) = delete;
    LaunchStreams& operator=(const LaunchStreams&) = delete;

private:
    RTD::UniqueFd saved_[3];
    DescriptorBuffer console_;
    std::streambuf* previous_ = nullptr;
};

}  // namespace

std::string Reply::errorText() const {
    return reply ? reply->text : "the module answered with no reply: " + text;
}

std::string missingServerProgram(const std::string& program) {
    const std::string installed = Build::kInstalledModule;
    return "no server program " + program +
           ": the editor suite installs it beside the module, in " +
           installed.substr(0, installed.rfind('/'));
}

std::string serverProgramBeside(const std::string& library) {
    // realpath(3), not Boost's canonical forms: those ask for the working folder, which a
    // deleted one cannot give, even for an absolute name. The library's own links resolved
    // where it exists, else its folder's.
    const auto resolve = [](const std::string& path) {
        const std::unique_ptr<char, decltype(&std::free)> resolved(
            ::realpath(path.c_str(), nullptr), &std::free);
        return resolved ? std::optional<boost::filesystem::path>(resolved.get()) : std::nullopt;
    };
    const boost::filesystem::path given = boost::filesystem::path(library).lexically_normal();
    boost::filesystem::path folder = given.parent_path();
    if (const auto file = resolve(library)) {
        folder = file->parent_path();
    } else if (const auto parent = resolve(folder.string())) {
        folder = *parent;
    }
    return (folder / "OrvoRTDServer").string();
}

boost::dll::shared_library loadModule(const std::string& library) {
    // dlopen's own message names the file and the cause; Boost's adds an unrelated errno.
    void* probe = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (probe == nullptr) {
        const char* why = ::dlerror();
        throw std::runtime_error("cannot load the RTD module: " +
                                 std::string(why != nullptr ? why : library));
    }
    boost::dll::shared_library module;
    try {
        module.load(library);
    } catch (const std::exception& e) {
        ::dlclose(probe);
        throw std::runtime_error("cannot load the RTD module " + library + ": " + e.what());
    }
    ::dlclose(probe);
    return module;
}

std::string readModuleVersion(const std::string& library) {
    const boost::dll::shared_library module = loadModule(library);
    if (!module.has(orvo::rtd::kVersionFunction)) {
        throw std::runtime_error(library + " is not the RTD module (no getRTDModuleVersion)");
    }
    return module.get<orvo::rtd::GetVersion>(orvo::rtd::kVersionFunction)();
}

ModuleClient::ModuleClient(const std::string& library, bool verbose)
    : library_(loadModule(library)), verbose_(verbose) {
    if (!library_.has(orvo::rtd::kCreateOrvoRTD)) {
        throw std::runtime_error(library + " is not the RTD module (no createOrvoRTD)");
    }
}

Reply ModuleClient::send(const std::string& request) {
    return send(request, -1, false);
}

Reply ModuleClient::startServer(int output) {
    return send(RTD::protocol::requestText(RTD::protocol::Method::serverStart), output, true);
}

Reply ModuleClient::send(const std::string& request, int serverOutput, bool launches) {
    Reply reply;
    {
        std::optional<ModuleConsole> console;
        std::optional<LaunchStreams> streams;
        if (launches) {
            streams.emplace(verbose_, serverOutput);
        } else {
            console.emplace(verbose_);
        }
        const boost::shared_ptr<OrvoRTDPlugin> plugin =
            library_.get_alias<orvo::rtd::CreateRequestObject>(orvo::rtd::kCreateOrvoRTD)();
        plugin->executeRequest(request.data(), request.size());
        reply.text.assign(plugin->getResultString(), plugin->getResultLength());
    }
    reply.reply = RTD::protocol::parseReply(reply.text);
    return reply;
}

}  // namespace RtdCtl
}  // namespace Orvo
