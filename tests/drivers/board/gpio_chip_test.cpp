#include "drivers/board/gpio_chip.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "fakes/fake_gpio_chip.h"
#include "support/test_support.h"

namespace {

using stl::driver::board::IGPIOChip;

// No test reaches a real chip: only paths that are not GPIO chips are opened here.
TEST(GPIOCharDev, PathsThatAreNotChipsAreRefusedWithTheirErrno)
{
    zarn::test::TempDir dir;
    const std::string plainFile = dir.file("not-a-chip");
    zarn::test::writeFile(plainFile, "x");
    const struct {
        const char* what;
        std::string path;
        int error;
    } rows[] = {
        {"missing file", dir.file("gpiochip9"), ENOENT},
        {"regular file", plainFile, ENOTTY},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        stl::UniquePtr<IGPIOChip> chip;
        EXPECT_EQ(stl::driver::board::charDevGPIOBackend().openChip(row.path.c_str(), chip), row.error);
        EXPECT_FALSE(chip);
    }
}

TEST(GPIOCharDev, AnInstalledBackendReplacesTheCharacterDeviceUntilItGoes)
{
    EXPECT_EQ(&stl::driver::board::gpioBackend(), &stl::driver::board::charDevGPIOBackend());
    {
        zarn::test::FakeGPIOChip fake;
        EXPECT_EQ(&stl::driver::board::gpioBackend(), &fake);
    }
    EXPECT_EQ(&stl::driver::board::gpioBackend(), &stl::driver::board::charDevGPIOBackend());
}

}  // namespace
