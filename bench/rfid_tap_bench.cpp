// From a card tap on a Netronix reader to the board: a whitelisted card is tapped on an emulated
// Netronix reader that shares one RS-485 bus with an emulated Dorvane board whose vehicle waits;
// the figure is the time from the tap (the card put in the field) and from the reader's reply
// that carried it to the first control request that carries the authorization to the board.
//
// Prints its figures; it is not a timed test. Target: under 1.5 s (one reader cycle of 200 ms
// plus one board poll of 1000 ms).
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tests/emulators/common/dorvane_board.h"
#include "../tests/emulators/common/netronix_device.h"
#include "../tests/emulators/common/pty_master.h"
#include "../tests/fakes/fake_direction_line.h"
#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/cp/manufacturer/dorvane/evse/dorvane_factory.h"
#include "zarn/cp/manufacturer/dorvane/evse/dorvane_vendor_manager.h"
#include "zarn/cp/manufacturer/dorvane/evse/zarn_evse_manager.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_rs485_service.h"

namespace {

using zarn::cp::InternalId;

constexpr uint8_t kReaderAddress = 1;
constexpr uint32_t kBoard = 1;
constexpr int kTaps = 8;
const std::vector<uint8_t> kCardBytes{0x78, 0x56, 0x34, 0x12, 0x00};  // reads as "12345678"

int64_t nowMs()
{
    return dorvane_emu::monotonicMs();
}

// One RS-485 bus with two devices on it: the firmware's port is this bus's terminal; reader
// frames are answered by the Netronix emulator, everything else goes to the board emulator's
// terminal and its replies come back.
class SharedBus {
public:
    explicit SharedBus(const std::string& boardTerminal)
    {
        m_board = ::open(boardTerminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios tio{};
        if (m_board >= 0 && ::tcgetattr(m_board, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(m_board, TCSANOW, &tio);
        }
        m_thread = std::thread([this] { run(); });
    }
    ~SharedBus()
    {
        m_stop.store(true);
        m_thread.join();
        if (m_board >= 0) {
            ::close(m_board);
        }
    }
    const std::string& path() const { return m_bus.slavePath(); }

    // Puts the card on the reader for its next read; the time of the tap.
    int64_t tap()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_reader.tapCard(kCardBytes);
        m_cardReplyAt = 0;
        return nowMs();
    }
    // When the reply that carried the card was sent (0: not yet).
    int64_t cardReplyAt()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_cardReplyAt;
    }

private:
    static bool isReaderFrame(const std::vector<uint8_t>& bytes)
    {
        return bytes.size() >= 3 && bytes[0] == kReaderAddress && bytes[1] >= 5 && bytes[1] <= 16 &&
               (bytes[2] == 0x12 || bytes[2] == 0x58 || bytes[2] == 0x02 || bytes[2] == 0xD8);
    }

    void run()
    {
        std::vector<uint8_t> pending;
        while (!m_stop.load()) {
            pollfd fds[2] = {{m_bus.fd(), POLLIN, 0}, {m_board, POLLIN, 0}};
            if (::poll(fds, 2, 5) <= 0) {
                continue;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                m_bus.readSome(pending, 0);
                route(pending);
            }
            if ((fds[1].revents & POLLIN) != 0) {
                uint8_t buffer[512];
                const ssize_t n = ::read(m_board, buffer, sizeof(buffer));
                if (n > 0) {
                    m_bus.writeAll(std::vector<uint8_t>(buffer, buffer + n));
                }
            }
        }
    }

    void route(std::vector<uint8_t>& pending)
    {
        if (pending.size() < 3) {
            return;
        }
        if (!isReaderFrame(pending)) {
            if (::write(m_board, pending.data(), pending.size()) < 0) {
                std::perror("board terminal");
            }
            pending.clear();
            return;
        }
        if (pending.size() < pending[1]) {
            return;
        }
        const std::vector<uint8_t> frame(pending.begin(), pending.begin() + pending[1]);
        pending.erase(pending.begin(), pending.begin() + pending[1]);
        std::vector<uint8_t> reply;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            const size_t before = m_reader.cardReplies();
            reply = m_reader.receive(frame);
            if (m_reader.cardReplies() != before) {
                m_cardReplyAt = nowMs();
            }
        }
        m_bus.writeAll(reply);
    }

    zarn::emu::PtyMaster m_bus;
    int m_board = -1;
    std::mutex m_mutex;
    zarn::emu::NetronixDevice m_reader;
    int64_t m_cardReplyAt = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

bool carriesAuthorization(const dorvane_emu::Request& r)
{
    const bool control = r.id() == 0x55DD || r.id() == 0x54DD || r.id() == 0x53DD;
    return control && r.evseId() == kBoard && r.bytes.size() > 8 && r.bytes[8] == 3;
}

long median(std::vector<long> values)
{
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main()
{
    logging::getLogger()->set_level(std::getenv("BENCH_LOG") != nullptr ? spdlog::level::info : spdlog::level::off);
    char folder[] = "/tmp/rfid-tap-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::chdir(folder) != 0) {
        std::perror("temporary folder");
        return 1;
    }
    zarn::ConfigManager::instance().init("./config.json");
    zarn::ZARNDatabase::instance().open();
    zarn::test::FakeDirectionLine line;  // no transceiver line on a development machine
    zarn::CurrentLimitManager& limiter = zarn::CurrentLimitManager::instance();
    limiter.setPhaseCount(3);
    limiter.setNominalVoltage(230.0F);
    for (auto set : {&zarn::CurrentLimitManager::setMainCBIMax, &zarn::CurrentLimitManager::setChrgCBIMax,
                     &zarn::CurrentLimitManager::setUserILimit, &zarn::CurrentLimitManager::setExternILimit}) {
        (limiter.*set)(200.0F);
    }
    zarn::cp::GeneralCPManager& registry = zarn::cp::GeneralCPManager::instance();
    registry.registerVendorManager(&zarn::cp::DorvaneVendorManager::instance());

    dorvane_emu::DorvaneBoardEmulator boards;
    if (!boards.start()) {
        std::printf("no board emulator\n");
        return 1;
    }
    boards.addBoard(kBoard);
    SharedBus bus(boards.slavePath());
    zarn::ConfigManager::instance().setSection(
        "rs485", {{"channels", nlohmann::json::array({{{"channel_id", 1}, {"serial_port", bus.path()}}})}});
    zarn::RS485Service::instance().start();
    zarn::cp::CPCreationContext context;
    context.config = {{"evse_id", kBoard}};
    const InternalId cp = zarn::cp::DorvaneEVSEFactory::instance().create(context).internalId;

    zarn::rfid::RFIDManager& rfid = zarn::rfid::RFIDManager::instance();
    rfid.start();
    zarn::rfid::RFIDManagerConfig config = rfid.config();
    zarn::rfid::RFIDConfig reader;
    reader.manufacturer.set(stl::driver::rfid::ManufacturerE::Netronix);
    reader.model.set(stl::driver::rfid::ModelE::D4R);
    reader.communication.set(stl::driver::rfid::ConnectionTypeE::RS485);
    reader.rs485_id.set(static_cast<uint32_t>(kReaderAddress));
    config.readers_config = {reader};
    rfid.configure(config);
    zarn::rfid::RFIDCardData card;
    card.uid.set(stl::String("12345678"));
    InternalId cardId;
    rfid.cardAdd(card, cardId);

    boards.command("set 1 vehicle 1");
    std::this_thread::sleep_for(std::chrono::seconds(4));  // the board is configured and sees the vehicle

    std::vector<long> fromTap;
    std::vector<long> fromReply;
    for (int i = 0; i < kTaps; ++i) {
        boards.clearRequests();
        const int64_t tapped = bus.tap();
        int64_t seen = 0;
        boards.waitFor(
            [&](const std::vector<dorvane_emu::Request>& log) {
                for (const auto& r : log) {
                    if (r.timeMs >= tapped && carriesAuthorization(r)) {
                        seen = r.timeMs;
                        return true;
                    }
                }
                return false;
            },
            5000);
        const int64_t replied = bus.cardReplyAt();
        fromTap.push_back(seen == 0 ? -1 : static_cast<long>(seen - tapped));
        fromReply.push_back(seen == 0 || replied == 0 ? -1 : static_cast<long>(seen - replied));
        // The vehicle leaves and the next one arrives: the next tap finds the charge point free.
        registry.deauthorize(cp, zarn::cp::common::AuthorizedByE::Remote);
        boards.command("set 1 vehicle 0");
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        boards.command("set 1 vehicle 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(2500 + 137 * i));  // taps fall at varied phases
    }
    std::sort(fromTap.begin(), fromTap.end());
    std::printf("card tap to authorization on the board, %d taps (target < 1500 ms):\n", kTaps);
    std::printf("  from the tap:          median %5ld ms  min %5ld ms  max %5ld ms\n", median(fromTap), fromTap.front(),
                fromTap.back());
    std::sort(fromReply.begin(), fromReply.end());
    std::printf("  from the reader reply: median %5ld ms  min %5ld ms  max %5ld ms\n", median(fromReply),
                fromReply.front(), fromReply.back());

    config.readers_config.clear();
    rfid.configure(config);
    rfid.stop();
    zarn::EVSEManager::instance().removeEvse(cp);
    zarn::RS485Service::instance().stop();
    boards.stop();
    if (::chdir("/tmp") == 0) {
        std::system((std::string("rm -rf ") + folder).c_str());
    }
    return 0;
}
