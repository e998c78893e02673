// The sunrise/sunset cache: defaults on a fresh file, one row whatever the number of saves.
#include <gtest/gtest.h>

#include "support/database_fixture.h"
#include "zarn/zarn_database.h"

namespace {

using stl::ErrorE;

class SunsetCache : public zarn::test::StationDatabaseTest {
protected:
    void SetUp() override { openDatabase(); }
};

TEST_F(SunsetCache, FreshFileGivesTheDefaultsNotValid)
{
    zarn::SunsetData data;
    data.sunset_hour = 3;
    data.valid = true;
    ASSERT_EQ(db().getSunsetData(data), ErrorE::Ok);
    EXPECT_FALSE(data.valid);
    EXPECT_EQ(data.sunrise_hour, 6);
    EXPECT_EQ(data.sunrise_minute, 0);
    EXPECT_EQ(data.sunset_hour, 20);
    EXPECT_EQ(data.sunset_minute, 0);
}

TEST_F(SunsetCache, TwoSavesLeaveOneRowWithTheSecondValues)
{
    zarn::SunsetData first;
    first.last_fetch_time = 100;
    first.location_lat = 1.0;
    ASSERT_EQ(db().saveSunsetData(first), ErrorE::Ok);

    zarn::SunsetData second;
    second.last_fetch_time = 1767225600;
    second.last_success_time = 1767225500;
    second.location_lat = 10.1234567;
    second.location_lng = -73.98765;
    second.sunrise_hour = 7;
    second.sunrise_minute = 42;
    second.sunset_hour = 16;
    second.sunset_minute = 5;
    ASSERT_EQ(db().saveSunsetData(second), ErrorE::Ok);
    EXPECT_EQ(fileValue("SELECT COUNT(*) FROM sunset_data;"), "1");

    zarn::SunsetData read;
    ASSERT_EQ(db().getSunsetData(read), ErrorE::Ok);
    EXPECT_TRUE(read.valid);
    EXPECT_EQ(read.last_fetch_time, 1767225600UL);
    EXPECT_EQ(read.last_success_time, 1767225500UL);
    EXPECT_DOUBLE_EQ(read.location_lat, 10.123457);  // six decimals of a degree
    EXPECT_DOUBLE_EQ(read.location_lng, -73.98765);
    EXPECT_EQ(read.sunrise_hour, 7);
    EXPECT_EQ(read.sunrise_minute, 42);
    EXPECT_EQ(read.sunset_hour, 16);
    EXPECT_EQ(read.sunset_minute, 5);
}

}  // namespace
