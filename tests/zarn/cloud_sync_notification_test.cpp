// The server's notifications as the cloud link client reads them: what each kind yields, and
// which documents are refused whole so that a bad one changes nothing.
#include "zarn/cloud_sync_notification.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn::cloud {
namespace {

using nlohmann::json;
using KindE = SyncNotification::KindE;

TEST(SyncNotificationTest, EachDocumentIsReadOrRefusedWhole)
{
    struct Case {
        const char* what;
        const char* document;
        KindE kind;
        bool hasVersions;
        const char* reason;
        const char* problem;  // part of the reason a document is refused
    };
    const Case cases[] = {
        {"all six versions", R"({"cmd":"server.sync_config","args":{"sync_versions":{"config":1,"timer":2,
           "rfid_card":3,"energymeter":4,"evse":5,"rfid_card_reader":6}}})",
         KindE::SyncConfig, true, "", ""},
        {"an empty versions object", R"({"cmd":"server.sync_config","args":{"sync_versions":{}}})", KindE::SyncConfig,
         true, "", ""},
        {"unknown version keys are left alone", R"({"cmd":"server.sync_config","args":{"sync_versions":{"led":"x"}}})",
         KindE::SyncConfig, true, "", ""},
        {"no versions", R"({"cmd":"server.sync_config","args":{}})", KindE::SyncConfig, false, "", ""},
        {"no args at all", R"({"cmd":"server.sync_config"})", KindE::SyncConfig, false, "", ""},
        {"a version as text", R"({"cmd":"server.sync_config","args":{"sync_versions":{"config":1,"evse":"7"}}})",
         KindE::Malformed, false, "", "sync_versions.evse"},
        {"a negative version", R"({"cmd":"server.sync_config","args":{"sync_versions":{"timer":-1}}})",
         KindE::Malformed, false, "", "sync_versions.timer"},
        {"a fractional version", R"({"cmd":"server.sync_config","args":{"sync_versions":{"config":1.5}}})",
         KindE::Malformed, false, "", "sync_versions.config"},
        {"a null version", R"({"cmd":"server.sync_config","args":{"sync_versions":{"rfid_card":null}}})",
         KindE::Malformed, false, "", "sync_versions.rfid_card"},
        {"versions not an object", R"({"cmd":"server.sync_config","args":{"sync_versions":[1,2]}})", KindE::Malformed,
         false, "", "sync_versions"},
        {"args not an object", R"({"cmd":"server.sync_config","args":"all"})", KindE::Malformed, false, "", "args"},
        {"invalidate with a reason", R"({"cmd":"server.sync_invalidate","args":{"reason":"config changed"}})",
         KindE::SyncInvalidate, false, "config changed", ""},
        {"invalidate without one", R"({"cmd":"server.sync_invalidate"})", KindE::SyncInvalidate, false, "(unspecified)",
         ""},
        {"a reason that is no text", R"({"cmd":"server.sync_invalidate","args":{"reason":42}})", KindE::Malformed,
         false, "", "reason"},
        {"a command that is no text", R"({"cmd":7,"args":{}})", KindE::Malformed, false, "", "cmd"},
        {"no command", R"({"args":{"sync_versions":{}}})", KindE::Ignored, false, "", ""},
        {"not an object", R"([1,2,3])", KindE::Malformed, false, "", "object"},
        {"names are compared whole", R"({"cmd":"sync_config","args":{"sync_versions":{}}})", KindE::Unknown, false, "",
         ""},
        {"another command", R"({"cmd":"server.hello"})", KindE::Unknown, false, "", ""},
    };
    for (const Case& c : cases) {
        const SyncNotification n = readSyncNotification(json::parse(c.document));
        EXPECT_EQ(n.kind, c.kind) << c.what;
        EXPECT_EQ(n.hasVersions, c.hasVersions) << c.what;
        EXPECT_EQ(n.reason, c.reason) << c.what;
        EXPECT_NE(n.problem.find(c.problem), std::string::npos) << c.what << ": " << n.problem;
        EXPECT_EQ(n.problem.empty(), c.kind != KindE::Malformed) << c.what;
    }
}

TEST(SyncNotificationTest, TheVersionsObjectIsHandedOnAsSent)
{
    const json versions = {{"config", 12}, {"evse", 18446744073709551615ULL}, {"led", 1}};
    const SyncNotification n =
        readSyncNotification({{"cmd", "server.sync_config"}, {"args", {{"sync_versions", versions}}}});
    ASSERT_EQ(n.kind, KindE::SyncConfig);
    EXPECT_EQ(n.versions, versions);
}

}  // namespace
}  // namespace zarn::cloud
