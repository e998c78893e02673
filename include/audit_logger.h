// The audit log: a size-rotated file "audit.log" apart from the process log, written through
// the spdlog logger "audit" with the message text only (one record a line, no time or level).
// The file is appended to when it exists; when the next record would make it exceed the maximum
// size it is rotated, keeping the configured number of older files (audit.1.log ...).
//
// Lock: m_lock (stl::Mutex) guards the logger pointer and the initialised flag during init and
// the accessors. spdlog's registry lock is taken inside it (register, drop); nothing else is.
// Writing records takes only the sink's own lock, so any thread may log to the logger.
#pragma once

#include <memory>
#include <string>

#include <spdlog/logger.h>

#include "stl/mutex.h"

namespace zarn::security {

class AuditLogger {
public:
    // The station's audit log figures: 10 MiB a file, 5 files.
    static constexpr unsigned long kMaxFileSize = 10UL * 1024UL * 1024UL;
    static constexpr unsigned long kMaxFiles = 5;
    static constexpr const char* kLoggerName = "audit";
    static constexpr const char* kFileName = "audit.log";

    static AuditLogger& instance();

    AuditLogger();
    ~AuditLogger();
    AuditLogger(const AuditLogger&) = delete;
    AuditLogger& operator=(const AuditLogger&) = delete;

    // Creates `directory` (and its parents) and the logger on directory + "/audit.log". True on
    // success and when already initialised (then nothing changes); false with an error log when
    // the folder or the file cannot be made or a logger "audit" is registered already. A later
    // call after a failure tries again.
    bool init(const std::string& directory, unsigned long maxFileSize, unsigned long maxFiles);
    // init() on the station's folder (zarn::paths::auditLogDir()) with the figures above.
    bool initDefault();

    bool initialized() const;
    // The "audit" logger; empty before a successful init.
    std::shared_ptr<spdlog::logger> logger() const;

private:
    mutable stl::Mutex m_lock{stl::String("AuditLogger")};
    std::shared_ptr<spdlog::logger> m_logger;
    bool m_initialized = false;
};

}  // namespace zarn::security
