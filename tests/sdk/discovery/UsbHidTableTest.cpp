/*
 * Checks a pure lookup from a HID record's usage and usage page to an interface type and an
 * interface usage.
 */
#include "sdk/discovery/UsbHidTable.h"

#include "tests/support/Support.h"

#include <tuple>

// Only the barcode collection on the vendor's own page is a remote-management port; the page means nothing to
// the other collections.
TEST(UsbHidTable, TellsTheInterfaceByItsCollectionAndTheManagementPortByItsPage)
{
    // Usage 0x0002 changes from EIU_LOB to EIU_VEK between pages 0x008C and 0xFF8C, while usage
    // 0x0006 stays EIU_LOB on 0xFF8C. An unknown usage yields unknown for both results, even on
    // the vendor's page.
    const struct {
        int usage;
        int usagePage;
        InterfaceType type;
        InterfaceUsage interfaceUsage;
    } cases[] = {
        {0x0002, 0x008C, EIT_USB_HID_BARCODE_SCANNER, EIU_LOB},
        {0x0002, 0xFF8C, EIT_USB_HID_BARCODE_SCANNER, EIU_VEK},
        {0x0006, 0xFF8C, EIT_USB_HID_KBD, EIU_LOB},
        {0x4A00, 0x008C, EIT_USB_HID_IBM_SUREPOS, EIU_LOB},
        {0x4B00, 0xFF8C, EIT_USB_HID_IBM_SUREPOS, EIU_LOB},
        {0x0001, 0x008C, EIT_UNKNOWN, EIU_UNKNOWN},
        {0x0007, 0xFF8C, EIT_UNKNOWN, EIU_UNKNOWN},
    };
    for (const auto& [usage, usagePage, type, interfaceUsage] : cases) {
        const HidDeviceRecord record{.usage = usage, .usagePage = usagePage};
        // Printed in hexadecimal on failure, to match the way the rows are written.
        EXPECT_EQ(std::tuple(CUsbHidTable::getInterfaceType(record), CUsbHidTable::getDeviceUsage(record)),
                  std::tuple(type, interfaceUsage))
            << std::hex << usage << " on " << usagePage;
    }
}
