#include "zarn_websocket_service.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace zarn::ws {
namespace {

class ProbeEvent : public stl::event::EventBase {
public:
    ProbeEvent() : EventBase(7, stl::event::kModeReplace, stl::event::kNotPersistent) {}
    stl::UniquePtr<stl::event::EventBase> clone() const override
    {
        return stl::UniquePtr<stl::event::EventBase>(new ProbeEvent());
    }
};

TEST(ZARNWebsocketService, EmitTakesACopyAndRefusesANullEvent)
{
    ZARNWebsocketService& server = ZARNWebsocketService::instance();
    test::LogCapture log;
    const stl::UniquePtr<ProbeEvent> none;
    EXPECT_FALSE(server.emit(none));
    EXPECT_TRUE(log.contains("warning", "Cannot emit null event"));

    const stl::UniquePtr<ProbeEvent> event(new ProbeEvent());
    EXPECT_TRUE(server.emit(event));
    EXPECT_TRUE(event) << "the caller keeps its event";
    EXPECT_TRUE(log.contains("debug", "Emitting websocket event: 7"));
}

TEST(ZARNWebsocketService, StatusPushRequestIsTakenOnce)
{
    ZARNWebsocketService& server = ZARNWebsocketService::instance();
    EXPECT_FALSE(server.takeCPStatusPush());
    server.requestCPStatusPush();
    server.requestCPStatusPush();
    EXPECT_TRUE(server.takeCPStatusPush());
    EXPECT_FALSE(server.takeCPStatusPush());
}

}  // namespace
}  // namespace zarn::ws
