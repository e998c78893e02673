#include "audit_logger.h"

#include <filesystem>
#include <system_error>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include "log/logging.h"
#include "zarn/zarn_paths.h"

namespace zarn::security {

AuditLogger& AuditLogger::instance()
{
    static AuditLogger s_instance;
    return s_instance;
}

AuditLogger::AuditLogger()
{
    // Builds spdlog's registry before this object, so that the registry outlives it and the
    // destructor can still drop the logger at exit.
    (void)spdlog::get(kLoggerName);
}

AuditLogger::~AuditLogger()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (m_logger) {
        m_logger->flush();
        spdlog::drop(kLoggerName);
        m_logger.reset();
    }
}

bool AuditLogger::init(const std::string& directory, unsigned long maxFileSize, unsigned long maxFiles)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (m_initialized) {
        return true;
    }
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (!error && !std::filesystem::is_directory(directory, error)) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        LOG_ERROR("[AuditLogger] Cannot create log directory {}: {}", directory, error.message());
        return false;
    }
    const std::string path = directory + "/" + kFileName;
    try {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, maxFileSize, maxFiles, false);
        sink->set_pattern("%v");
        auto logger = std::make_shared<spdlog::logger>(kLoggerName, sink);
        logger->set_level(spdlog::level::info);
        logger->flush_on(spdlog::level::info);
        spdlog::register_logger(logger);
        m_logger = std::move(logger);
        m_initialized = true;
    } catch (const std::exception& e) {
        LOG_ERROR("[AuditLogger] Failed to initialize: {}", e.what());
        return false;
    }
    LOG_INFO("[AuditLogger] Initialized — writing to {}", path);
    return true;
}

bool AuditLogger::initDefault()
{
    return init(paths::auditLogDir(), kMaxFileSize, kMaxFiles);
}

bool AuditLogger::initialized() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_initialized;
}

std::shared_ptr<spdlog::logger> AuditLogger::logger() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_logger;
}

}  // namespace zarn::security
