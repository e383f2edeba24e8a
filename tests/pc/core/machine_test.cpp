// The machine's tables: a device or a port range past their room stops the
// program at once instead of being dropped.
#include "pc/core/machine.h"

#include <gtest/gtest.h>

#include "pc/core/device.h"
#include "pc/core/machine_fixture.h"

namespace pc {
namespace {

constexpr int table_room = 16;

struct Nothing final : Device, PortHandler {
    void step(uint64_t) override {}
    uint8_t port_read(uint16_t) override { return 0; }
    void port_write(uint16_t, uint8_t) override {}
};

class MachineTables : public test::MachineTest {
protected:
    // What the bare machine already holds: it must not count against the test.
    void SetUp() override {
        MachineTest::SetUp();
        reset_machine();
    }
    Nothing parts[table_room + 1];
};

TEST_F(MachineTables, TheSeventeenthDeviceStopsTheProgram) {
    for (int i = 0; i < table_room; ++i) add_device(&parts[i]);
    add_device(&parts[0]);  // the same device again takes no room
    EXPECT_EXIT(add_device(&parts[table_room]), testing::ExitedWithCode(1), "room for 16 devices");
}

TEST_F(MachineTables, TheSeventeenthPortRangeStopsTheProgram) {
    constexpr uint16_t first = 0x100;
    constexpr uint16_t span = 8;
    for (int i = 0; i < table_room; ++i) map_ports(static_cast<uint16_t>(first + i * span), span, &parts[i]);
    map_ports(first, span, &parts[1]);  // remapping a range replaces it
    EXPECT_EQ(port_read(first), 0);
    EXPECT_EXIT(map_ports(static_cast<uint16_t>(first + table_room * span), span, &parts[table_room]),
                testing::ExitedWithCode(1), "room for 16 port ranges");
}

}  // namespace
}  // namespace pc
