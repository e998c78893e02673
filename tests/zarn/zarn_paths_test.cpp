// The data root and media folder seams: their defaults, replacement and reset, and paths built
// below the root.
#include <gtest/gtest.h>

#include <utility>

#include "zarn/zarn_paths.h"

TEST(DataRoot, PathsFollowTheRootAndStayBelowIt)
{
    EXPECT_EQ(zarn::paths::dataRoot(), "/data");
    EXPECT_EQ(zarn::paths::auditLogDir(), "/data/logs/audit");

    const struct {
        const char* root;
        const char* relative;
        const char* expected;
    } cases[] = {
        {"/tmp/x", "logs/audit", "/tmp/x/logs/audit"},
        {"/tmp/x/", "logs/audit", "/tmp/x/logs/audit"},                        // trailing '/' dropped
        {"/tmp/x//", "/config/machine_model", "/tmp/x/config/machine_model"},  // leading '/' of the part ignored
        {"", "cert/client/device.crt", "/data/cert/client/device.crt"},        // empty root: the default
        {"/", "logs", "/logs"},
        {"/tmp/x", "", "/tmp/x"},
    };
    for (const auto& c : cases) {
        zarn::paths::setDataRoot(c.root);
        EXPECT_EQ(zarn::paths::underDataRoot(c.relative), c.expected) << c.root << " + " << c.relative;
    }
    zarn::paths::setDataRoot("/srv/station");
    EXPECT_EQ(zarn::paths::auditLogDir(), "/srv/station/logs/audit");
    zarn::paths::resetDataRoot();
    EXPECT_EQ(zarn::paths::dataRoot(), "/data");
}

TEST(MediaDir, DefaultsReplacementAndReset)
{
    EXPECT_EQ(zarn::paths::mediaDir(), "/home/device-manager");
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/media", "/tmp/media"},
        {"/tmp/media//", "/tmp/media"},  // trailing '/' dropped
        {"", "/home/device-manager"},    // empty: the default
    };
    for (const auto& [dir, expected] : cases) {
        zarn::paths::setMediaDir(dir);
        EXPECT_EQ(zarn::paths::mediaDir(), expected) << dir;
    }
    zarn::paths::setMediaDir("/srv/media");
    zarn::paths::resetMediaDir();
    EXPECT_EQ(zarn::paths::mediaDir(), "/home/device-manager");
}
