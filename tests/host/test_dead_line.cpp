// A COM port whose device cannot be opened: a dead line that says once, as the
// port opens, which device it is and why, then stays silent without carrier.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host/host.h"
#include "platform/platform.h"

namespace {

// Everything the port delivers now.
std::string drain() {
    std::string got;
    uint8_t buf[64];
    // A notice longer than the buffer takes several reads, so reading goes on until nothing is
    // delivered.
    for (int n; (n = plat_com_read(buf, sizeof buf)) > 0;) got.append(reinterpret_cast<char*>(buf), size_t(n));
    return got;
}

class DeadLine : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs a writable string, and dir_ is set only
        // once that worked.
        std::string tmpl = (std::filesystem::temp_directory_path() / "palvero-dead-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        std::ofstream(dir_ + "/plain") << "not a device";
        ASSERT_EQ(mkdir((dir_ + "/directory").c_str(), 0700), 0);
    }
    void TearDown() override {
        // The port is closed before its files go, and the directory is removed last because rmdir
        // takes only an empty one.
        plat_com_close();
        unsetenv("PALVERO_COM2");
        unlink((dir_ + "/plain").c_str());
        rmdir((dir_ + "/directory").c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_F(DeadLine, SaysOnceWhichDeviceAndWhy) {
    struct Case { std::string setting; std::string why; };
    // The first path is never created, so opening it fails; the plain file exists but is no
    // terminal device, which needs a reason of its own.
    const Case cases[] = {
        {dir_ + "/ttyUSB9", "No such file or directory"},
        {dir_ + "/directory", "Is a directory"},
        {dir_ + "/plain", "not a serial device"},
    };
    for (const Case& c : cases) {
        // The setting has to be in the environment before the open; port 1 is COM2.
        setenv("PALVERO_COM2", c.setting.c_str(), 1);
        plat_com_open(1);
        EXPECT_EQ(drain(), "\r\nCOM2 is a dead line: PALVERO_COM2=" + c.setting + " (" + c.why + ")\r\n")
            << c.setting;
        const uint8_t out[] = "ATZ\r";
        EXPECT_EQ(plat_com_write(out, 4), 4) << "what is sent goes nowhere";
        // Also shows that the ATZ brought neither an echo nor an answer.
        EXPECT_EQ(drain(), "") << "said once only";
        // Bit 7 of the modem status is carrier detect.
        EXPECT_EQ(plat_com_msr_now() & 0x80, 0) << "no carrier";
        plat_com_close();
    }
}

TEST_F(DeadLine, ControlCharactersOfTheSettingAreNotPassedOn) {
    // ESC [2J would clear the user's screen if the notice repeated it raw. Only ESC and CR turn
    // into '?'; the printable "[2J" between them stays.
    const std::string setting = dir_ + "/x\x1b[2J\r";
    setenv("PALVERO_COM2", setting.c_str(), 1);
    plat_com_open(1);
    EXPECT_EQ(drain(), "\r\nCOM2 is a dead line: PALVERO_COM2=" + dir_ + "/x?[2J? (No such file or directory)\r\n");
}

}  // namespace
