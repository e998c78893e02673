// The file work of the OCPP 1.6 service: downloads and uploads run curl, the diagnostics archive
// runs zip, each from an argument vector (no shell: a URL or path with blanks or quotes is one
// argument). The scheme decides the transfer: ftp, http and https as they are, ftps as explicit
// TLS on ftp (TLS required), any other scheme is not attempted. A server that answers with an
// HTTP error fails the transfer. Archives, exported logs and firmware go to a fresh private folder per request
// (0700, made by mkdtemp under the temporary directory), which is removed once its file has been
// uploaded or handed to the installer, and at the latest when the object goes.
//
// Lock: m_lock (std::mutex) guards the list of folders made; a leaf lock, never held while a
// child program runs. Transfers block the calling thread until curl ends, its limit passes or
// cancel() is called (from any thread).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ocpp/types/ocpp16_enums.h"

namespace zarn {

class Ocpp16FileTransfers {
public:
    // `databasePath` is the OCPP database that the diagnostics archive holds; each child program
    // is ended after `limitMs`.
    explicit Ocpp16FileTransfers(std::string databasePath, unsigned limitMs = 10U * 60U * 1000U);
    ~Ocpp16FileTransfers();
    Ocpp16FileTransfers(const Ocpp16FileTransfers&) = delete;
    Ocpp16FileTransfers& operator=(const Ocpp16FileTransfers&) = delete;

    // The file at `url` stored at `path`; true when curl succeeded.
    bool downloadFile(const std::string& url, const std::string& path);
    // The file at `path` sent to `url`; true when curl succeeded. A file of a folder made here is
    // removed with its folder afterwards.
    bool uploadFile(const std::string& path, const std::string& url);
    // A zip archive of the database in a fresh folder; empty when the archive could not be made.
    std::string diagnosticsArchive();
    // Where the next firmware is to be downloaded, in a fresh folder; empty when none could be
    // made.
    std::string firmwarePath();
    // Nothing installs a firmware here; the downloaded file and its folder go.
    void firmwareHandled(const std::string& path);
    // A path named `name` in a fresh folder, for a file made elsewhere to be uploaded; empty when
    // no folder could be made.
    std::string freshFilePath(const std::string& name);
    // Removes the folder made here that holds `path` (a file that will not be uploaded).
    void discard(const std::string& path) { releaseFolderOf(path); }
    // Ends the child program running (a stalled transfer) and fails every later one until
    // resume(): the service is stopping.
    void cancel() { m_cancelled.store(true); }
    void resume() { m_cancelled.store(false); }

    // The curl arguments of a transfer (upload: "-T" path, else "-o" path); empty for a scheme
    // that is not supported.
    static std::vector<std::string> curlArguments(bool upload, const std::string& path, const std::string& url);
    // DataTransfer: vendor "vendor_test" and message "message_test" with data are Accepted with
    // the answer "Hop!", without data Rejected; other vendors and messages are unknown.
    static ocpp::types::ocpp16::DataTransferStatus dataTransfer(const std::string& vendorId,
                                                                const std::string& messageId,
                                                                const std::string& requestData,
                                                                std::string& responseData);

private:
    std::string makeFolder();
    // Removes the folder made here that holds `path`; nothing for another path.
    void releaseFolderOf(const std::string& path);
    bool runTool(const std::vector<std::string>& argv);

    std::string m_databasePath;
    unsigned m_limitMs;
    std::mutex m_lock;
    std::vector<std::string> m_folders;
    std::atomic<bool> m_cancelled{false};
};

}  // namespace zarn
