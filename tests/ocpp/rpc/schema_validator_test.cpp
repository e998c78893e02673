// Payloads against the schemas scripts/setup.sh writes to tests/data/schemas: which keyword a
// broken payload trips, and the error kind that names it on the wire.
#include "ocpp/rpc/schema_validator.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace {

using nlohmann::json;
using ocpp::rpc::OcppVersion;
using ocpp::rpc::RpcErrorKind;
using ocpp::rpc::SchemaValidator;

class SchemaValidatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (v16.load(zarn::test::sourceDir() + "/tests/data/schemas/ocpp16") == 0 ||
            v20.load(zarn::test::sourceDir() + "/tests/data/schemas/ocpp20/") == 0) {
            GTEST_SKIP() << "tests/data/schemas missing (scripts/setup.sh)";
        }
    }
    SchemaValidator v16;
    SchemaValidator v20;
};

TEST_F(SchemaValidatorTest, BrokenKeywordsNameTheirErrorKind)
{
    struct Case {
        bool v201;
        const char* action;
        bool request;
        json payload;
        RpcErrorKind kind;  // None: valid
    };
    const std::string longTag(21, 'A');
    const Case cases[] = {
        {false, "RemoteStartTransaction", true, {{"idTag", "TAG"}}, RpcErrorKind::None},
        {false, "RemoteStartTransaction", true, json::object(), RpcErrorKind::OccurrenceConstraintViolation},
        {false, "RemoteStartTransaction", true, {{"idTag", 5}}, RpcErrorKind::TypeConstraintViolation},
        {false, "RemoteStartTransaction", true, {{"idTag", longTag}}, RpcErrorKind::FormatViolation},
        {false, "RemoteStartTransaction", true, {{"idTag", "T"}, {"x", 1}}, RpcErrorKind::PropertyConstraintViolation},
        {false, "ChangeAvailability", true, {{"connectorId", 1}, {"type", "Bogus"}}, RpcErrorKind::FormatViolation},
        {false,
         "BootNotification",
         false,
         {{"status", "Accepted"}, {"currentTime", "2026-01-01T00:00:00Z"}},
         RpcErrorKind::OccurrenceConstraintViolation},
        {false, "Authorize", false, {{"idTagInfo", {{"status", "Accepted"}}}}, RpcErrorKind::None},
        {true, "Heartbeat", false, {{"currentTime", "2026-01-01T00:00:00Z"}}, RpcErrorKind::None},
        {true,
         "RequestStartTransaction",
         true,
         {{"idToken", {{"idToken", "T"}, {"type", "ISO14443"}}}},
         RpcErrorKind::OccurrenceConstraintViolation},
        {true, "Reset", true, {{"type", "Later"}}, RpcErrorKind::FormatViolation},
        // No schema for it: nothing to check.
        {false, "NoSuchAction", true, {{"anything", 1}}, RpcErrorKind::None},
    };
    for (const Case& c : cases) {
        const auto result = (c.v201 ? v20 : v16).validate(c.action, c.request, c.payload);
        EXPECT_EQ(result.ok, c.kind == RpcErrorKind::None) << c.action << " " << c.payload.dump();
        EXPECT_EQ(result.error, c.kind) << c.action << " " << c.payload.dump() << " " << result.description;
        // The payload's text, as a CALL carries it, gets the same verdict.
        const auto ofText = (c.v201 ? v20 : v16).validateText(c.action, c.request, ocpp::rpc::payloadText(c.payload));
        EXPECT_EQ(ofText.error, c.kind) << c.action << " " << c.payload.dump();
        EXPECT_EQ(ofText.description, result.description);
    }
    EXPECT_TRUE(v16.knows("ReserveNow"));
    EXPECT_FALSE(v16.knows("NoSuchAction"));
    EXPECT_TRUE(v20.knows("CostUpdated"));
}

TEST_F(SchemaValidatorTest, TheOfficialPackagesFileNamesAreReadToo)
{
    // The same schemas under the names the official packages give them.
    const std::string from = zarn::test::sourceDir() + "/tests/data/schemas/";
    zarn::test::TempDir dir;
    struct Layout {
        const char* folder;
        const char* request;
        const char* answer;
    };
    for (const Layout& layout :
         {Layout{"ocpp16", "RemoteStartTransaction.json", "RemoteStartTransactionResponse.json"},
          Layout{"ocpp20", "RequestStartTransactionRequest.json", "RequestStartTransactionResponse.json"}}) {
        std::filesystem::create_directories(dir.file(layout.folder));
        const std::string action =
            std::string(layout.folder) == "ocpp16" ? "RemoteStartTransaction" : "RequestStartTransaction";
        zarn::test::writeFile(dir.file(std::string(layout.folder) + "/" + layout.request),
                              zarn::test::readFile(from + layout.folder + "/" + action + ".req.json"));
        zarn::test::writeFile(dir.file(std::string(layout.folder) + "/" + layout.answer),
                              zarn::test::readFile(from + layout.folder + "/" + action + ".conf.json"));
        SchemaValidator official;
        ASSERT_EQ(official.load(dir.file(layout.folder)), 2u) << layout.folder;
        EXPECT_TRUE(official.knows(action));
        EXPECT_EQ(official.validate(action, true, json::object()).error, RpcErrorKind::OccurrenceConstraintViolation);
        EXPECT_EQ(official.validate(action, false, {{"status", "Bogus"}}).error, RpcErrorKind::FormatViolation);
        EXPECT_EQ(official.validate(action, false, {{"status", "Accepted"}}).error, RpcErrorKind::None);
    }
}

TEST(SchemaValidator, AFolderWithoutSchemasLoadsNone)
{
    zarn::test::TempDir dir;
    zarn::test::writeFile(dir.file("Broken.req.json"), "{ not json");
    zarn::test::writeFile(dir.file("notes.txt"), "{}");
    SchemaValidator validator;
    EXPECT_EQ(validator.load(dir.path()), 0u);
    EXPECT_EQ(validator.load(dir.file("missing")), 0u);
    EXPECT_TRUE(validator.empty());
}

}  // namespace
