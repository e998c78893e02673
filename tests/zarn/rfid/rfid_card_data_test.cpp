// The card record's defaults and JSON forms, and the JSON reader of the editable card settings.
#include "zarn/rfid/rfid_card_data.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_clock.h"

namespace {

TEST(RFIDCardRecord, DefaultsAreThoseOfANewActiveCard)
{
    const zarn::rfid::RFIDCardData card;
    EXPECT_TRUE(card.uid.get().empty());
    EXPECT_EQ(card.expire_at.get(), 0L);
    EXPECT_EQ(card.overall_energy.get(), 0UL);
    EXPECT_FALSE(card.internal_id.get().isSet());
    EXPECT_TRUE(card.active.get());
    EXPECT_FALSE(card.expires.get());
    EXPECT_TRUE(card.updated.get());
    EXPECT_FALSE(card.remove.get());
    EXPECT_FLOAT_EQ(card.credit.get(), -1.0F);
    EXPECT_STREQ(card.card_technology.get().c_str(), "uid_only");
    EXPECT_TRUE(card.desfire_version.get().empty());
}

TEST(RFIDCardSettings, ReaderNeedsAllFourKeysWithTheirTypes)
{
    const nlohmann::json good = {
        {"name", "Garage"}, {"expire_at", 1800000000000L}, {"expires", true}, {"active", false}};
    struct Case {
        const char* what;
        nlohmann::json json;
        stl::ErrorE expected;
    };
    auto without = [&](const char* key) {
        nlohmann::json j = good;
        j.erase(key);
        return j;
    };
    auto with = [&](const char* key, nlohmann::json value) {
        nlohmann::json j = good;
        j[key] = std::move(value);
        return j;
    };
    const Case cases[] = {
        {"complete", good, stl::ErrorE::Ok},
        {"unsigned expiry", with("expire_at", 5U), stl::ErrorE::Ok},
        {"negative expiry", with("expire_at", -5), stl::ErrorE::Ok},
        {"no name", without("name"), stl::ErrorE::ParserError},
        {"no expire_at", without("expire_at"), stl::ErrorE::ParserError},
        {"no expires", without("expires"), stl::ErrorE::ParserError},
        {"no active", without("active"), stl::ErrorE::ParserError},
        {"name as number", with("name", 3), stl::ErrorE::ParserError},
        {"expiry with fraction", with("expire_at", 1.5), stl::ErrorE::ParserError},
        {"expiry as text", with("expire_at", "1800000000000"), stl::ErrorE::ParserError},
        {"expires as number", with("expires", 1), stl::ErrorE::ParserError},
        {"active as text", with("active", "true"), stl::ErrorE::ParserError},
        {"not an object", nlohmann::json::array({1, 2}), stl::ErrorE::ParserError},
    };
    for (const Case& c : cases) {
        zarn::rfid::RFIDCardConfig config;
        config.name.set(stl::String("kept"));
        EXPECT_EQ(config.deserialize(c.json), c.expected) << c.what;
        if (c.expected != stl::ErrorE::Ok) {
            EXPECT_STREQ(config.name.get().c_str(), "kept") << c.what;  // nothing changes on failure
        }
    }

    zarn::rfid::RFIDCardConfig config;
    ASSERT_EQ(config.deserialize(good), stl::ErrorE::Ok);
    EXPECT_STREQ(config.name.get().c_str(), "Garage");
    EXPECT_EQ(config.expire_at.get(), 1800000000000L);
    EXPECT_TRUE(config.expires.get());
    EXPECT_FALSE(config.active.get());
    EXPECT_TRUE(config.active.isChanged());
}

}  // namespace

namespace zarn::rfid {
namespace {

TEST(RFIDCardRecordJson, WritesEveryKeyButExpiresAtTheFieldsWidth)
{
    RFIDCardData card;
    card.uid.set(stl::String("04A1"));
    card.overall_energy.set(5000000000UL);  // beyond 32 bits
    card.added_at.set(1767225600000L);
    card.expires.set(true);
    card.remove.set(true);
    card.internal_id.set(cp::InternalId(4000000000U));
    const nlohmann::json json = card.serialize();
    EXPECT_EQ(json.size(), 21U);
    EXPECT_FALSE(json.contains("expires"));
    EXPECT_FALSE(json.contains("updated"));
    EXPECT_EQ(json["overall_energy"], 5000000000UL);
    EXPECT_EQ(json["added_at"], 1767225600000L);
    EXPECT_EQ(json["internal_id"], 4000000000U);
    EXPECT_TRUE(json["remove"].is_boolean());
    EXPECT_TRUE(json["active"].is_boolean());
    EXPECT_FLOAT_EQ(json["credit"].get<float>(), -1.0F);
    EXPECT_EQ(json["card_technology"], "uid_only");
}

TEST(RFIDCardRecordJson, ReaderTakesKeysByTheirTypesAndStampsMissingTimes)
{
    test::FakeClock clock;
    const long now = clock.utcSeconds() * 1000;

    RFIDCardData card;
    ASSERT_EQ(card.deserialize(nlohmann::json::parse(R"({"uid":"04A1","name":"Van","overall_energy":7,
        "last_use_at":-3,"active":false,"credit":2.5,"internal_id":"0012","sync_version":4,
        "last_session_energy":-1,"remove":"yes","expire_at":"soon"})")),
              stl::ErrorE::Ok);
    EXPECT_EQ(card.uid.get(), "04A1");
    EXPECT_EQ(card.name.get(), "Van");
    EXPECT_EQ(card.overall_energy.get(), 7UL);
    EXPECT_EQ(card.last_use_at.get(), -3L);
    EXPECT_FALSE(card.active.get());
    EXPECT_FLOAT_EQ(card.credit.get(), 2.5F);
    EXPECT_EQ(card.internal_id.get(), cp::InternalId(12));
    EXPECT_EQ(card.sync_version.get(), 4UL);
    EXPECT_EQ(card.last_session_energy.get(), 0UL);  // negative: not an energy
    EXPECT_FALSE(card.remove.get());                 // a text is no flag
    EXPECT_EQ(card.added_at.get(), now);             // missing
    EXPECT_EQ(card.expire_at.get(), now);            // of another type
    EXPECT_FALSE(card.expires.get());
    EXPECT_TRUE(card.updated.get());

    // Without a text uid nothing is taken.
    for (const char* text : {R"({"name":"x"})", R"({"uid":5,"name":"x"})", "[1]"}) {
        RFIDCardData untouched;
        EXPECT_EQ(untouched.deserialize(nlohmann::json::parse(text)), stl::ErrorE::ParserError) << text;
        EXPECT_TRUE(untouched.name.get().empty()) << text;
    }

    // A round trip keeps what the JSON form holds.
    RFIDCardData copy;
    ASSERT_EQ(copy.deserialize(card.serialize()), stl::ErrorE::Ok);
    EXPECT_EQ(copy.serialize(), card.serialize());
}

}  // namespace
}  // namespace zarn::rfid
