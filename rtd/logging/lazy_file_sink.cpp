#include "rtd/logging/lazy_file_sink.h"

namespace Orvo {
namespace RTD {
namespace log {

LazyRotatingFileSink::LazyRotatingFileSink(std::string fileName, std::size_t maxSize,
                                           std::size_t maxFiles)
    : fileName_(std::move(fileName)), maxSize_(maxSize), maxFiles_(maxFiles) {}

bool LazyRotatingFileSink::ensureOpen() {
    if (file_) {
        return true;
    }
    if (gaveUp_) {
        return false;
    }
    try {
        file_ =
            std::make_unique<spdlog::sinks::rotating_file_sink_st>(fileName_, maxSize_, maxFiles_);
        file_->set_formatter(formatter_->clone());
        return true;
    } catch (...) {
        gaveUp_ = true;  // an unwritable folder: keep quiet, the console still logs
        return false;
    }
}

void LazyRotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (!ensureOpen()) {
        return;
    }
    try {
        file_->log(msg);
        file_->flush();  // every record reaches the file at once, as a reader expects
    } catch (...) {
        // A failed roll leaves the sink without an open file; start afresh next time.
        file_.reset();
    }
}

void LazyRotatingFileSink::flush_() {
    if (file_) {
        try {
            file_->flush();
        } catch (...) {
            file_.reset();
        }
    }
}

void LazyRotatingFileSink::set_formatter_(std::unique_ptr<spdlog::formatter> formatter) {
    formatter_ = std::move(formatter);
    if (file_) {
        file_->set_formatter(formatter_->clone());
    }
}

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
