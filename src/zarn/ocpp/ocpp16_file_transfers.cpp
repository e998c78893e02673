#include "zarn/ocpp/ocpp16_file_transfers.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "log/logging.h"
#include "stl/system.h"

namespace zarn {

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

std::string commandLine(const std::vector<std::string>& argv)
{
    std::string line;
    for (const std::string& argument : argv) {
        line += (line.empty() ? "" : " ") + argument;
    }
    return line;
}

std::string temporaryRoot()
{
    const char* root = std::getenv("TMPDIR");
    return root != nullptr && root[0] == '/' ? root : "/tmp";
}

}  // namespace

Ocpp16FileTransfers::Ocpp16FileTransfers(std::string databasePath, unsigned limitMs)
    : m_databasePath(std::move(databasePath)), m_limitMs(limitMs)
{
}

Ocpp16FileTransfers::~Ocpp16FileTransfers()
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const std::string& folder : m_folders) {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
}

std::vector<std::string> Ocpp16FileTransfers::curlArguments(bool upload, const std::string& path,
                                                            const std::string& url)
{
    // --fail: an HTTP error answer is a failed transfer, not a stored error page.
    std::vector<std::string> argv = {"curl", "--silent", "--show-error", "--fail"};
    std::string target = url;
    if (startsWith(url, "ftps://")) {
        argv.push_back("--ssl-reqd");
        target = "ftp://" + url.substr(7);
    } else if (!startsWith(url, "ftp://") && !startsWith(url, "http://") && !startsWith(url, "https://")) {
        return {};
    }
    argv.push_back(upload ? "-T" : "-o");
    argv.push_back(path);
    argv.push_back(target);
    return argv;
}

bool Ocpp16FileTransfers::runTool(const std::vector<std::string>& argv)
{
    if (m_cancelled.load()) {
        LOG_WARN("OCPP 1.6: {} not run: the service is stopping", argv.front());
        return false;
    }
    stl::system::RunOptions options;
    options.cancel = &m_cancelled;
    options.timeoutMs = m_limitMs;
    options.killGraceMs = 1000;
    options.maxOutputBytes = 4096;
    stl::system::RunResult result;
    const stl::ErrorE error = stl::system::run(argv, options, result);
    LOG_INFO("OCPP 1.6: command line: {} => {}", commandLine(argv), result.exitCode);
    if (error != stl::ErrorE::Ok || result.exitCode != 0 || result.timedOut) {
        if (!result.err.empty()) {
            LOG_WARN("OCPP 1.6: {} failed: {}", argv.front(), result.err);
        }
        return false;
    }
    return true;
}

bool Ocpp16FileTransfers::downloadFile(const std::string& url, const std::string& path)
{
    LOG_INFO("OCPP 1.6: downloading from {} to {}", url, path);
    const std::vector<std::string> argv = curlArguments(false, path, url);
    if (argv.empty()) {
        LOG_WARN("OCPP 1.6: unsupported transfer scheme: {}", url);
        return false;
    }
    return runTool(argv);
}

bool Ocpp16FileTransfers::uploadFile(const std::string& path, const std::string& url)
{
    LOG_INFO("OCPP 1.6: uploading {} to {}", path, url);
    const std::vector<std::string> argv = curlArguments(true, path, url);
    const bool sent = !argv.empty() && runTool(argv);
    if (argv.empty()) {
        LOG_WARN("OCPP 1.6: unsupported transfer scheme: {}", url);
    }
    releaseFolderOf(path);
    return sent;
}

std::string Ocpp16FileTransfers::makeFolder()
{
    std::string folder = temporaryRoot() + "/zarn-ocpp-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        LOG_WARN("OCPP 1.6: cannot make a private folder under {}", temporaryRoot());
        return std::string();
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_folders.push_back(folder);
    return folder;
}

void Ocpp16FileTransfers::releaseFolderOf(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = std::find(m_folders.begin(), m_folders.end(), folder);
        if (it == m_folders.end()) {
            return;
        }
        m_folders.erase(it);
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

std::string Ocpp16FileTransfers::diagnosticsArchive()
{
    LOG_INFO("OCPP 1.6: get diagnostics");
    const std::string folder = makeFolder();
    if (folder.empty()) {
        return std::string();
    }
    const std::string archive = folder + "/diag.zip";
    // -j: the database alone, without the folders of its path.
    if (!runTool({"zip", "-q", "-j", archive, m_databasePath}) || !std::filesystem::is_regular_file(archive)) {
        releaseFolderOf(archive);
        return std::string();
    }
    return archive;
}

std::string Ocpp16FileTransfers::firmwarePath()
{
    LOG_INFO("OCPP 1.6: firmware update requested");
    const std::string folder = makeFolder();
    return folder.empty() ? std::string() : folder + "/firmware.tar.gz";
}

std::string Ocpp16FileTransfers::freshFilePath(const std::string& name)
{
    const std::string folder = makeFolder();
    return folder.empty() ? std::string() : folder + "/" + name;
}

void Ocpp16FileTransfers::firmwareHandled(const std::string& path)
{
    LOG_INFO("OCPP 1.6: firmware to install: {} (this station installs no firmware)", path);
    releaseFolderOf(path);
}

ocpp::types::ocpp16::DataTransferStatus Ocpp16FileTransfers::dataTransfer(const std::string& vendorId,
                                                                          const std::string& messageId,
                                                                          const std::string& requestData,
                                                                          std::string& responseData)
{
    using ocpp::types::ocpp16::DataTransferStatus;
    LOG_INFO("OCPP 1.6: data transfer received: {} - {} - {}", vendorId, messageId, requestData);
    if (vendorId != "vendor_test") {
        return DataTransferStatus::UnknownVendorId;
    }
    if (messageId != "message_test") {
        return DataTransferStatus::UnknownMessageId;
    }
    if (requestData.empty()) {
        return DataTransferStatus::Rejected;
    }
    responseData = "Hop!";
    return DataTransferStatus::Accepted;
}

}  // namespace zarn
