// The card record's defaults and the JSON reader of the editable card settings.
#include "zarn/rfid/rfid_card_data.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
    const nlohmann::json good = {{"name", "Garage"}, {"expire_at", 1800000000000L}, {"expires", true}, {"active", false}};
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
