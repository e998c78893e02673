// The firmware's process entry: signal handlers, open-file limit, banner, library start-up, audit
// log, the service root's start, the wait for a stop request and the supervised stop.
#include <cstdlib>
#include <exception>
#include <string>

#include "log/logging.h"
#include "stl/init.h"
#include "stl/version.h"
#include "zarn/process/process_entry.h"
#include "zarn/process/reboot_command.h"
#include "audit_logger.h"
#include "zarn/zarn_paths.h"
#include "zarn_service.h"

namespace {

// The firmware's version.
constexpr unsigned int kVersionMajor = 3;
constexpr unsigned int kVersionMinor = 0;
constexpr unsigned int kVersionRevision = 0;

// Exit status of a failed start, of a failed library start-up and of an escaped exception.
constexpr int kFailureStatus = 255;

// Environment setting that moves the data root ("/data": identity, certificates, audit log)
// elsewhere, for development machines and test folders.
constexpr const char* kDataRootVariable = "ZARN_DATA_ROOT";
// Environment setting that moves the media folder of the sync sessions elsewhere, likewise.
constexpr const char* kMediaDirVariable = "ZARN_MEDIA_DIR";
// Environment setting that names a program run in place of the system's reboot commands, for
// machines the station must not reboot.
constexpr const char* kRebootProgramVariable = "ZARN_REBOOT_PROGRAM";

}  // namespace

int main()
{
    using zarn::network::ZARNService;
    namespace process = zarn::process;

    // The station logs at info from its first line on (a debug line before the level was set would
    // show at the default level); the device manager applies the configured level once it has read
    // the configuration.
    logging::log = static_cast<int>(logging::LvlE::Info);
    logging::init("app", logging::toSpdlogLevel(logging::LvlE::Info));

    process::installSignalHandlers();
    (void)process::increaseFileDescriptorLimit();
    (void)process::keepFreedHeapMemory();

    if (const char* root = std::getenv(kDataRootVariable); root != nullptr && root[0] != '\0') {
        zarn::paths::setDataRoot(root);
    }
    if (const char* media = std::getenv(kMediaDirVariable); media != nullptr && media[0] != '\0') {
        zarn::paths::setMediaDir(media);
    }
    if (const char* program = std::getenv(kRebootProgramVariable); program != nullptr && program[0] != '\0') {
        // Lives as long as the real one: the reboot paths may use it until the process ends.
        static process::ProgramRebootCommand rebootProgram{program};
        process::setRebootCommand(&rebootProgram);
    }

    process::logStartBanner(stl::Version(kVersionMajor, kVersionMinor, kVersionRevision));

    try {
        ZARNService service;
        ZARNService::s_instance.store(&service);

        LOG_INFO("[Main] Initializing required libraries .. ");
        if (stl::init() != 0) {
            LOG_CRITICAL("[Main] Failed to initialize STL libraries");
            ZARNService::s_instance.store(nullptr);
            return kFailureStatus;
        }
        LOG_INFO("[Main] Required libraries initialized");

        if (!zarn::security::AuditLogger::instance().init(zarn::paths::auditLogDir(),
                                                          zarn::security::AuditLogger::kMaxFileSize,
                                                          zarn::security::AuditLogger::kMaxFiles)) {
            LOG_WARN("[Main] Audit logger not initialized — audit logging disabled");
        }

        LOG_INFO("[Main] Starting ZARN service .. ");
        if (!service.start()) {
            LOG_CRITICAL("[Main] Could not start ZARN service!");
            service.stop();
            ZARNService::s_instance.store(nullptr);
            return kFailureStatus;
        }
        LOG_INFO("[Main] ZARN service started");

        process::waitForStopRequest();

        LOG_INFO("[Main] Stopping ZARN service .. ");
        if (!process::supervisedStop([&service] { service.stop(); })) {
            // The stop thread still uses the service root and the singletons: end the process
            // without tearing them down.
            process::exitWithoutTeardown(0);
        }
        LOG_INFO("[Main] ZARN service stopped");
        ZARNService::s_instance.store(nullptr);
        return 0;
    } catch (const std::exception& error) {
        LOG_CRITICAL("Exception caught: {}", error.what());
    } catch (...) {
        LOG_CRITICAL("Unknown exception caught");
    }
    LOG_CRITICAL("[Main] ZARN service stopped due to unhandled exception");
    return kFailureStatus;
}
