// A Qt host of libOrvoRTD: loads it with QLibrary, resolves every name it exports as
// docs/host.md says, and sends the five methods from four QtConcurrent workers, one request
// object each, while the event loop runs.
//   orvo-example-qt-host LIBRARY [REPLIES]
// REPLIES receives "<method>\t<reply>" a line. Exit status 0 when every name resolved, each
// pair of aliases named one function and no server was left running.
#include <orvo/rtd_module.h>

#include <QCoreApplication>
#include <QFile>
#include <QFutureSynchronizer>
#include <QFutureWatcher>
#include <QLibrary>
#include <QMutex>
#include <QStringList>
#include <QTextStream>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <string>

namespace {

const char* const kMethods[] = {"orvo_rtd_version", "orvo_rtd_read_params", "orvo_rtd_server_info",
                                "orvo_rtd_server_start", "orvo_rtd_server_kill"};

std::string requestFor(const std::string& method) {
    return R"({"method":")" + method + R"(","args":null})";
}

// QLibrary::resolve gives the symbol's address as a function pointer whatever the symbol is.
const void* address(QLibrary& library, const char* name) {
    return reinterpret_cast<const void*>(library.resolve(name));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        QTextStream(stderr) << "usage: orvo-example-qt-host LIBRARY [REPLIES]\n";
        return 2;
    }
    QLibrary library(arguments.at(1));
    if (!library.load()) {
        QTextStream(stderr) << library.errorString() << "\n";
        return 1;
    }

    using namespace orvo::rtd;
    // The request object: only a pointer and a length cross it, so any host can use it. Both
    // creators are aliases, data symbols holding the function's address.
    CreateRequestObject* createOrvoRTD =
        aliasTarget<CreateRequestObject>(address(library, kCreateOrvoRTD));
    CreateRequestObject* createRequestBuffer =
        aliasTarget<CreateRequestObject>(address(library, kCreateRequestBuffer));
    if (createOrvoRTD == nullptr || createOrvoRTD != createRequestBuffer) {
        QTextStream(stderr) << "the module's creators do not resolve as documented\n";
        return 1;
    }
    {
        boost::shared_ptr<OrvoRTDPlugin> request = createOrvoRTD();
        const std::string text = requestFor("orvo_rtd_version");
        request->executeRequest(text.data(), text.size());
        QTextStream(stdout) << "orvo_rtd_version: "
                            << QString::fromUtf8(request->getResultString(),
                                                 static_cast<int>(request->getResultLength()))
                            << "\n";
    }

    // The entry points that take or return a std::string, for a host built with libstdc++'s
    // C++11 strings only (from any other, calling them is undefined behaviour). The aliases
    // hold executeJsonRequest's address; it and the version function are functions.
    ExecuteJsonRequest* orvoExecute =
        aliasTarget<ExecuteJsonRequest>(address(library, kOrvoExecuteJsonRequest));
    ExecuteJsonRequest* cppExec =
        aliasTarget<ExecuteJsonRequest>(address(library, kRTDModuleCppExecFunc));
    auto* execute = reinterpret_cast<ExecuteJsonRequest*>(library.resolve(kExecuteJsonRequest));
    auto* version = reinterpret_cast<GetVersion*>(library.resolve(kVersionFunction));
    if (execute == nullptr || orvoExecute != execute || cppExec != execute || version == nullptr) {
        QTextStream(stderr) << "the module's std::string entry points do not resolve as "
                               "documented\n";
        return 1;
    }
    QTextStream(stdout) << "libOrvoRTD " << QString::fromStdString(version())
                        << " (the version function)\n";

    QMutex mutex;
    QStringList replies;
    auto keep = [&](const std::string& method, const std::string& reply) {
        const QMutexLocker lock(&mutex);
        replies << QString::fromStdString(method + "\t" + reply);
    };
    auto worker = [&](int number) {
        // A request object serves one request at a time: one per worker.
        boost::shared_ptr<OrvoRTDPlugin> request =
            number % 2 == 0 ? createOrvoRTD() : createRequestBuffer();
        for (const char* method : kMethods) {
            const std::string text = requestFor(method);
            request->executeRequest(text.data(), text.size());
            // Valid until the object's next request or release: copied at once.
            keep(method, std::string(request->getResultString(), request->getResultLength()));
        }
    };

    // The workers run while the event loop turns; the last one to finish ends it.
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    QFutureSynchronizer<void> workers;
    int running = 4;
    for (int number = 0; number < 4; ++number) {
        auto* watcher = new QFutureWatcher<void>(&app);
        QObject::connect(watcher, &QFutureWatcher<void>::finished, &app, [&running] {
            if (--running == 0) {
                QCoreApplication::quit();
            }
        });
        const QFuture<void> future = QtConcurrent::run(&pool, worker, number);
        watcher->setFuture(future);
        workers.addFuture(future);
    }
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(10);
    app.exec();
    workers.waitForFinished();

    // No server left behind. The workers' kills may all have come before a start, and a
    // server shows in the status only once it has published it: start (or find) this
    // folder's one server, wait until it shows, stop it, wait until it is gone.
    boost::shared_ptr<OrvoRTDPlugin> request = createOrvoRTD();
    auto send = [&](const std::string& method) {
        const std::string text = requestFor(method);
        request->executeRequest(text.data(), text.size());
        std::string reply(request->getResultString(), request->getResultLength());
        keep(method, reply);
        return reply;
    };
    auto waitFor = [&](bool running) {
        for (int tries = 0; tries < 200; ++tries) {
            const bool shows =
                send("orvo_rtd_server_info").find(R"(\"running\":true)") != std::string::npos;
            if (shows == running) {
                return true;
            }
            QThread::msleep(50);
        }
        return false;
    };
    // Started, or found running (AlreadyStarted); any other answer leaves none to wait for.
    const std::string start = send("orvo_rtd_server_start");
    const bool server = start.find(R"("error":null)") != std::string::npos ||
                        start.find("is started (pid=") != std::string::npos;
    const bool shown = !server || waitFor(true);
    send("orvo_rtd_server_kill");
    const bool stopped = waitFor(false);
    request.reset();

    if (arguments.size() > 2) {
        QFile out(arguments.at(2));
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            QTextStream(&out) << replies.join('\n') << '\n';
        }
    }
    QTextStream(stdout) << replies.size() << " replies, " << ticks << " timer ticks\n";
    return shown && stopped ? 0 : 1;
}
