// The search of the card whitelist by name at the database: the text is matched as itself,
// whatever LIKE would make of it, and names are compared ignoring ASCII case.
#include <gtest/gtest.h>

#include "support/database_fixture.h"
#include "zarn/rfid/rfid_card_data.h"

namespace zarn {
namespace {

class CardSearch : public test::StationDatabaseTest {
protected:
    void add(const char* uid, const char* name)
    {
        rfid::RFIDCardData card;
        card.uid.set(stl::String(uid));
        card.name.set(stl::String(name));
        cp::InternalId id;
        ASSERT_EQ(db().addRFIDCard(card, id), stl::ErrorE::Ok);
    }
    std::vector<std::string> search(const char* text, unsigned long maximum = 100)
    {
        std::vector<rfid::RFIDCardData> cards;
        EXPECT_EQ(db().searchRFIDCardsByName(stl::String(text), maximum, cards), stl::ErrorE::Ok);
        std::vector<std::string> names;
        for (const auto& card : cards) {
            names.emplace_back(card.name.get().c_str());
        }
        return names;
    }
};

TEST_F(CardSearch, TextIsABoundPatternWithItsWildcardsEscaped)
{
    openDatabase();
    add("1", "Alpha");
    add("2", "50% off");
    add("3", "a_b");
    add("4", "axb");
    add("5", "back\\slash");
    add("6", "O'Brien");
    add("7", "ÄLPHA");  // a non-ASCII letter is not folded
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"ALP", {"Alpha"}},      {"%", {"50% off"}},   {"_", {"a_b"}},
        {"\\", {"back\\slash"}}, {"o'b", {"O'Brien"}}, {"'; DROP TABLE rfid_cards; --", {}},
        {"älpha", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(search(c.text), c.names) << c.text;
    }
    EXPECT_EQ(fileValue("SELECT COUNT(*) FROM rfid_cards;"), "7");
    EXPECT_EQ(search("", 2), (std::vector<std::string>{"Alpha", "50% off"}));
}

TEST_F(CardSearch, RowsWithoutANameAreNoMatchButEmptyTextStillListsThem)
{
    openDatabase();
    add("1", "Named");
    fileExecute("INSERT INTO rfid_cards (uid, name, added_at, uuid) VALUES ('2', NULL, 0, '91');");
    ASSERT_EQ(db().clearAllTombstones(), stl::ErrorE::Ok);  // a write lets the station's connection see it
    EXPECT_EQ(search("").size(), 2U);
    EXPECT_EQ(search("x"), std::vector<std::string>{});
}

TEST(CardSearchClosed, NotOpenGivesAnEmptyList)
{
    std::vector<rfid::RFIDCardData> cards(2);
    EXPECT_EQ(ZARNDatabase::instance().searchRFIDCardsByName(stl::String("a"), 5, cards), stl::ErrorE::Ok);
    EXPECT_TRUE(cards.empty());
}

}  // namespace
}  // namespace zarn
