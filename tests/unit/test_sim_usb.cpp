// The simulated board's disk access layer, USB device stack and
// mass-storage class: the configuration a host would see, and host commands
// run through a disk's operations on the class thread.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "os/disk_access.h"
#include "os/kernel.h"
#include "os/usbd.h"
#include "simboard/sim_kernel.h"
#include "simboard/sim_usb.h"

namespace {

// A RAM disk that logs its calls ("S" status, "R5+2" read, "W5+2" write,
// "Y" sync).
struct TestDisk {
    // The size reported to the host. data has room for 64 sectors, so a larger value would let
    // reads and writes through that do not fit.
    uint32_t sectors = 64;
    int status = DISK_STATUS_OK;
    // Any value other than 0 makes td_write fail with it and leave data as it was.
    int write_result = 0;
    std::vector<uint8_t> data = std::vector<uint8_t>(64 * 512);
    // One string for all operations, so a single comparison checks both which calls came and in
    // what order.
    std::string calls;
};
// The operations below work on this one record and ignore their disk_info argument; SetUp replaces
// it before each test.
TestDisk g_td;

int td_status(disk_info *) {
    g_td.calls += "S";
    return g_td.status;
}
// Copies whole 512-byte sectors and relies on its caller for the range: start + count must stay
// within the 64 sectors of data.
int td_read(disk_info *, uint8_t *buf, uint32_t start, uint32_t count) {
    g_td.calls += "R" + std::to_string(start) + "+" + std::to_string(count);
    memcpy(buf, g_td.data.data() + start * 512, count * 512);
    return 0;
}
// The call is logged before the result is decided, so a failing write shows up in calls too.
int td_write(disk_info *, const uint8_t *buf, uint32_t start, uint32_t count) {
    g_td.calls += "W" + std::to_string(start) + "+" + std::to_string(count);
    if (g_td.write_result == 0) {
        memcpy(g_td.data.data() + start * 512, buf, count * 512);
    }
    return g_td.write_result;
}
// The two size queries store a uint32_t through buf and leave no trace in calls. Sync does not
// touch buf, and other commands are refused.
int td_ioctl(disk_info *, uint8_t cmd, void *buf) {
    switch (cmd) {
        case DISK_IOCTL_GET_SECTOR_COUNT:
            *(uint32_t *)buf = g_td.sectors;
            return 0;
        case DISK_IOCTL_GET_SECTOR_SIZE:
            *(uint32_t *)buf = 512;
            return 0;
        case DISK_IOCTL_CTRL_SYNC:
            g_td.calls += "Y";
            return 0;
    }
    return -KY_OS_ENOTSUP;
}
const disk_operations TD_OPS = {nullptr, td_status, td_read, td_write, td_ioctl};
// This name must equal the disk name given to t_lun, since that is how the mass-storage unit finds
// its disk.
disk_info g_disk = {"TARNWICK", &TD_OPS, nullptr};

USBD_DESC_LANG_DEFINE(t_lang);
USBD_DESC_MANUFACTURER_DEFINE(t_mfr, "Brakmoor Industries LLC");
USBD_DESC_PRODUCT_DEFINE(t_product, "Sprig RP2040");
// The null strings make the unit fall back to the default vendor, product and revision that
// HostSeesTheConfiguration expects.
USBD_DEFINE_MSC_LUN(t_lun, "TARNWICK", nullptr, nullptr, nullptr);

class SimUsb : public ::testing::Test {
protected:
    void SetUp() override {
        sim_kernel_init_for_test();
        sim_usb_reset_for_test();
        g_td = TestDisk();
        // The result is ignored on purpose: when the disk is not registered this just returns an
        // error.
        disk_access_unregister(&g_disk);
        // The descriptors are static and would keep their list links from the test before, while
        // ctx starts with empty lists.
        t_lang.next = t_mfr.next = t_product.next = nullptr;
        cfg = usbd_config_node{0, 200, 0, nullptr};
        ctx = usbd_context{"t", 0x1209, 0x000C, 0x0200, 0x0404, 64, 0, 0, 0, nullptr, nullptr, nullptr, 0, false,
                           false};
    }
    void TearDown() override {
        sim_usb_reset_for_test();
        disk_access_unregister(&g_disk);
    }

    // The firmware's set-up: strings, disk, configuration, classes, enable.
    void bring_up(bool data_port = false) {
        ASSERT_EQ(0, usbd_add_descriptor(&ctx, &t_lang));
        ASSERT_EQ(0, usbd_add_descriptor(&ctx, &t_mfr));
        ASSERT_EQ(0, usbd_add_descriptor(&ctx, &t_product));
        ASSERT_EQ(0, disk_access_register(&g_disk));
        ASSERT_EQ(0, usbd_msc_register_lun(&usbd_msc_lun_t_lun));
        // Comes before the classes, because registering one without a configuration returns
        // -KY_OS_ENOENT. The 1 passed with each class is the number of this configuration.
        ASSERT_EQ(0, usbd_add_configuration(&ctx, USBD_SPEED_FS, &cfg));
        ASSERT_EQ(0, usbd_register_class(&ctx, "cdc_acm_0", USBD_SPEED_FS, 1));
        if (data_port) {
            ASSERT_EQ(0, usbd_register_class(&ctx, "cdc_acm_1", USBD_SPEED_FS, 1));
        }
        ASSERT_EQ(0, usbd_register_class(&ctx, "msc_0", USBD_SPEED_FS, 1));
        ASSERT_EQ(0, usbd_device_set_code_triple(&ctx, USBD_SPEED_FS, USB_BCC_MISCELLANEOUS,
                                                 USB_MISC_SUBCLASS_COMMON, USB_MISC_PROTOCOL_IAD));
        ASSERT_EQ(0, usbd_config_attrib_self(&ctx, USBD_SPEED_FS, 1, false));
        // Closes the set-up: classes and descriptors added after this are refused with
        // -KY_OS_EPERM, so everything must be registered above.
        ASSERT_EQ(0, usbd_init(&ctx));
        ASSERT_FALSE(usbd_can_detect_vbus(&ctx));
        ASSERT_EQ(0, usbd_enable(&ctx));
        // One command, so the class thread is up and waiting before the
        // test goes on (and before the process ends).
        ASSERT_EQ(SIM_MSC_OK, command(SIM_MSC_STATUS));
        // Drops the S logged by that first command, so a test sees just the calls of its own
        // commands.
        g_td.calls.clear();
    }

    // Runs `fn` on a host thread while this firmware thread gives up the
    // CPU, as the board's other threads do.
    void on_host(const std::function<void()> &fn) {
        std::atomic<bool> done{false};
        std::thread th([&] {
            fn();
            done.store(true);
        });
        // Sleeping hands the CPU to the class thread, which has to carry out the command. Calling
        // join straight away would hold the CPU while fn waits for that thread.
        while (!done.load()) {
            k_sleep(K_MSEC(1));
        }
        th.join();
    }

    // Runs one command to its end and returns its result; out receives the whole record for
    // callers that need more, such as the capacity. The record can be a local because on_host
    // returns after sim_msc_execute has finished with it.
    sim_msc_result command(sim_msc_op op, uint32_t lba = 0, uint32_t count = 0, uint8_t *buf = nullptr,
                           sim_msc_command *out = nullptr) {
        sim_msc_command c = {};
        c.op = op;
        c.lba = lba;
        c.count = count;
        c.buf = buf;
        on_host([&] { sim_msc_execute(&c); });
        if (out) {
            *out = c;
        }
        return c.result;
    }

    usbd_context ctx;
    usbd_config_node cfg;
};

TEST_F(SimUsb, DiskRegistryFindsDisksByName) {
    // A different record under a name already in use is refused, although registering the same
    // record twice succeeds.
    static disk_info other = {"TARNWICK", &TD_OPS, nullptr};
    static const disk_operations no_ops = {};
    static disk_info bare = {"BARE", &no_ops, nullptr};
    static disk_info nameless = {nullptr, &TD_OPS, nullptr};
    EXPECT_EQ(0, disk_access_register(&g_disk));
    EXPECT_EQ(0, disk_access_register(&g_disk));  // the same record again
    EXPECT_EQ(-KY_OS_EINVAL, disk_access_register(&other));
    EXPECT_EQ(-KY_OS_EINVAL, disk_access_register(&nameless));
    EXPECT_EQ(0, disk_access_register(&bare));
    EXPECT_EQ(DISK_STATUS_OK, disk_access_status("TARNWICK"));
    // For an unknown name the status call answers with a disk status, not with the negative error
    // that read and init return.
    EXPECT_EQ(DISK_STATUS_NOMEDIA, disk_access_status("NONE"));
    uint8_t buf[512];
    EXPECT_EQ(-KY_OS_ENODEV, disk_access_read("NONE", buf, 0, 1));
    // The disk is found but has no read operation, which is told apart from a disk that does not
    // exist.
    EXPECT_EQ(-KY_OS_ENOTSUP, disk_access_read("BARE", buf, 0, 1));
    EXPECT_EQ(-KY_OS_ENOTSUP, disk_access_ioctl("BARE", DISK_IOCTL_CTRL_SYNC, nullptr));
    EXPECT_EQ(0, disk_access_init("TARNWICK"));  // no init operation: nothing to do
    EXPECT_EQ(0, disk_access_unregister(&bare));
    EXPECT_EQ(-KY_OS_EINVAL, disk_access_unregister(&bare));
    EXPECT_EQ(-KY_OS_ENODEV, disk_access_init("BARE"));
}

TEST_F(SimUsb, HostSeesTheConfiguration) {
    sim_usb_host_view v;
    EXPECT_FALSE(sim_usb_host_view_get(&v));
    bring_up();
    ASSERT_TRUE(sim_usb_host_view_get(&v));
    EXPECT_TRUE(v.enabled);
    EXPECT_EQ(0x1209, v.vid);
    EXPECT_EQ(0x000C, v.pid);
    EXPECT_EQ(0x0200, v.bcd_usb);
    EXPECT_EQ(0x0404, v.bcd_device);
    EXPECT_EQ(64, v.mps0);
    // This and the next two values are the code triple set in bring_up. It announces interface
    // association descriptors, which group the interfaces of a composite device.
    EXPECT_EQ(0xEF, v.dev_class);
    EXPECT_EQ(0x02, v.dev_subclass);
    EXPECT_EQ(0x01, v.dev_protocol);
    EXPECT_EQ(0x0409, v.langid);
    EXPECT_STREQ("Brakmoor Industries LLC", v.manufacturer);
    EXPECT_STREQ("Sprig RP2040", v.product);
    EXPECT_EQ(1, v.config_value);
    // USB requires bit 7 to be set in this byte; the self-powered bit stays clear because bring_up
    // passed false.
    EXPECT_EQ(0x80, v.config_attributes);  // bus powered
    EXPECT_EQ(200, v.max_power_ma);
    ASSERT_EQ(2, v.interface_count);
    EXPECT_STREQ("cdc_acm_0", v.interfaces[0].class_name);
    EXPECT_STREQ("Tarnwick Console", v.interfaces[0].label);
    EXPECT_STREQ("msc_0", v.interfaces[1].class_name);
    EXPECT_STREQ("TARNWICK", v.msc_disk);
    EXPECT_STREQ("Zephyr", v.msc_vendor);
    EXPECT_STREQ("FlashDisk", v.msc_product);
    EXPECT_STREQ("0.00", v.msc_revision);
    EXPECT_NE(std::string::npos, sim_usb_describe().find("idVendor 0x1209\n"));
    EXPECT_EQ(0, usbd_disable(&ctx));
    ASSERT_TRUE(sim_usb_host_view_get(&v));
    // Disabling takes the device off the bus but keeps its configuration, so the view can still be
    // read.
    EXPECT_FALSE(v.enabled);
}

TEST_F(SimUsb, SetUpCallsRefuseWhatTheStackCannotDo) {
    EXPECT_EQ(-KY_OS_EPERM, usbd_enable(&ctx));  // before usbd_init
    EXPECT_EQ(-KY_OS_ENODEV, usbd_init(&ctx));   // no configuration yet
    EXPECT_EQ(-KY_OS_ENOENT, usbd_register_class(&ctx, "msc_0", USBD_SPEED_FS, 1));
    EXPECT_EQ(0, usbd_add_configuration(&ctx, USBD_SPEED_FS, &cfg));
    EXPECT_EQ(-KY_OS_EALREADY, usbd_add_configuration(&ctx, USBD_SPEED_FS, &cfg));
    EXPECT_EQ(-KY_OS_EINVAL, usbd_add_configuration(&ctx, USBD_SPEED_HS, &cfg));
    // An unknown class name gives -KY_OS_ENODEV, while a known class for a configuration number
    // that does not exist gives -KY_OS_ENOENT.
    EXPECT_EQ(-KY_OS_ENODEV, usbd_register_class(&ctx, "hid_0", USBD_SPEED_FS, 1));
    EXPECT_EQ(-KY_OS_ENOENT, usbd_register_class(&ctx, "msc_0", USBD_SPEED_FS, 2));
    EXPECT_EQ(0, usbd_register_class(&ctx, "msc_0", USBD_SPEED_FS, 1));
    EXPECT_EQ(-KY_OS_EALREADY, usbd_register_class(&ctx, "msc_0", USBD_SPEED_FS, 1));
    EXPECT_EQ(-KY_OS_ENOENT, usbd_config_attrib_self(&ctx, USBD_SPEED_FS, 2, true));
    EXPECT_EQ(0, usbd_config_attrib_self(&ctx, USBD_SPEED_FS, 1, true));
    EXPECT_EQ(USB_SCD_SELF_POWERED, cfg.attributes);
    EXPECT_EQ(0, usbd_msc_register_lun(&usbd_msc_lun_t_lun));
    EXPECT_EQ(-KY_OS_EALREADY, usbd_msc_register_lun(&usbd_msc_lun_t_lun));
    EXPECT_EQ(0, usbd_init(&ctx));
    EXPECT_EQ(-KY_OS_EALREADY, usbd_init(&ctx));
    EXPECT_EQ(-KY_OS_EPERM, usbd_register_class(&ctx, "cdc_acm_0", USBD_SPEED_FS, 1));
    EXPECT_EQ(-KY_OS_EPERM, usbd_add_descriptor(&ctx, &t_lang));
    // The error means the device is already in the state asked for: it has been initialised but
    // not yet enabled.
    EXPECT_EQ(-KY_OS_EALREADY, usbd_disable(&ctx));
    EXPECT_EQ(0, usbd_enable(&ctx));
    EXPECT_EQ(-KY_OS_EALREADY, usbd_enable(&ctx));
    // The unit is bound to a disk nobody registered: the host sees no medium.
    EXPECT_EQ(SIM_MSC_NO_MEDIA, command(SIM_MSC_STATUS));
}

TEST_F(SimUsb, EveryCommandAsksTheStatusAndEveryWriteEndsInASync) {
    bring_up();
    std::vector<uint8_t> buf(4 * 512, 0x5A);
    EXPECT_EQ(SIM_MSC_OK, command(SIM_MSC_WRITE, 3, 2, buf.data()));
    EXPECT_EQ(SIM_MSC_OK, command(SIM_MSC_READ, 2, 4, buf.data()));
    EXPECT_EQ(SIM_MSC_OK, command(SIM_MSC_SYNC));
    sim_msc_command cap;
    EXPECT_EQ(SIM_MSC_OK, command(SIM_MSC_CAPACITY, 0, 0, nullptr, &cap));
    EXPECT_EQ(64u, cap.sectors);
    EXPECT_EQ(512u, cap.sector_size);
    EXPECT_FALSE(cap.write_protected);
    // Read as S W3+2 Y for the write, S R2+4 for the read, S Y for the sync, and a final S for the
    // capacity, whose size queries are not logged.
    EXPECT_EQ("SW3+2YSR2+4SYS", g_td.calls);
    EXPECT_EQ(0x5A, g_td.data[3 * 512]);
    // The write covered sectors 3 and 4, so sector 5 must still hold its zeros.
    EXPECT_EQ(0, g_td.data[5 * 512]);

    // A failed write still ends in its sync; it is reported.
    g_td.calls.clear();
    g_td.write_result = -KY_OS_EIO;
    EXPECT_EQ(SIM_MSC_IO_ERROR, command(SIM_MSC_WRITE, 0, 1, buf.data()));
    EXPECT_EQ("SW0+1Y", g_td.calls);
}

TEST_F(SimUsb, RefusedCommandsNeverReachTheDisk) {
    bring_up();
    // One sector larger than a command may carry, to match the oversized read further down.
    std::vector<uint8_t> buf(SIM_MSC_MAX_SECTORS * 512 + 512);
    g_td.status = DISK_STATUS_WR_PROTECT;
    sim_msc_command c;
    EXPECT_EQ(SIM_MSC_WRITE_PROTECTED, command(SIM_MSC_WRITE, 0, 1, buf.data(), &c));
    EXPECT_TRUE(c.write_protected);
    EXPECT_EQ(SIM_MSC_OK, command(SIM_MSC_READ, 0, 1, buf.data()));
    g_td.status = DISK_STATUS_OK;
    // The first S belongs to the refused write, the second to the read, which write protection
    // does not stop.
    EXPECT_EQ("SSR0+1", g_td.calls);
    g_td.calls.clear();
    // Outside the disk, wrapping around 2^32, empty, or more than a
    // command may carry.
    const uint32_t cases[][2] = {{64, 1}, {63, 2}, {0xFFFFFF80u, 0x100}, {1, 0xFFFFFFFFu}, {0, 0}};
    // The disk has sectors 0 to 63, so {63, 2} starts inside and ends outside. In the fourth pair
    // 1 + 0xFFFFFFFF wraps to 0 in 32 bits, and a check on that sum would wrongly accept it.
    for (const auto &cs : cases) {
        EXPECT_EQ(SIM_MSC_OUT_OF_RANGE, command(SIM_MSC_READ, cs[0], cs[1], buf.data()));
        EXPECT_EQ(SIM_MSC_OUT_OF_RANGE, command(SIM_MSC_WRITE, cs[0], cs[1], buf.data()));
    }
    g_td.sectors = 64;
    EXPECT_EQ(SIM_MSC_OUT_OF_RANGE, command(SIM_MSC_READ, 0, SIM_MSC_MAX_SECTORS + 1, buf.data()));
    // Five pairs, each read and written, plus the oversized read make 11 commands. Each asked for
    // the status and none got as far as an R or W.
    EXPECT_EQ(std::string(11, 'S'), g_td.calls);
    g_td.calls.clear();
    g_td.status = DISK_STATUS_NOMEDIA;
    EXPECT_EQ(SIM_MSC_NO_MEDIA, command(SIM_MSC_READ, 0, 1, buf.data()));
    EXPECT_EQ(SIM_MSC_NO_MEDIA, command(SIM_MSC_SYNC));
    // Without a medium the sync stops after the status as well, so no Y follows.
    EXPECT_EQ("SS", g_td.calls);
}

TEST_F(SimUsb, NoCommandsOffTheBus) {
    sim_msc_command c = {};
    c.op = SIM_MSC_STATUS;
    on_host([&] { sim_msc_execute(&c); });
    EXPECT_EQ(SIM_MSC_OFFLINE, c.result);
    bring_up();
    EXPECT_EQ(SIM_MSC_OK, command(SIM_MSC_STATUS));
    EXPECT_EQ(0, usbd_disable(&ctx));
    EXPECT_EQ(SIM_MSC_OFFLINE, command(SIM_MSC_STATUS));
    // This S comes from the command before usbd_disable; the offline one did not even ask the disk
    // for its status.
    EXPECT_EQ("S", g_td.calls);
    EXPECT_EQ(0, usbd_enable(&ctx));
    EXPECT_EQ(SIM_MSC_OK, command(SIM_MSC_STATUS));
}

}  // namespace
