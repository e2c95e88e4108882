// The raw log's buffer: bytes wait until the buffer is full or its oldest byte
// is due, and then go out whole; a stamp begins each line, a line split across
// reads keeps its one stamp; an existing file is appended to.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "platform/host/host.h"
#include "platform/host/host_line.h"
#include "platform/platform.h"

namespace {

constexpr uint64_t kDueNs = 500'000'000;   // the oldest byte's longest wait
constexpr size_t kBufferBytes = 64 * 1024;

class RawLog : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "palvero-log-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/raw.log";
    }
    void TearDown() override {
        host_log_close();
        std::filesystem::remove_all(dir_);
    }
    std::string file() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    static void feed(const std::string& bytes) {
        host_log_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()));
    }
    std::string dir_, path_;
};

TEST_F(RawLog, BytesWaitUntilDueOrAFullBufferThenGoOutWhole) {
    std::ofstream(path_) << "earlier\n";
    ASSERT_TRUE(plat_line_log(path_.c_str(), false));
    const uint64_t fed_at = host_coarse_elapsed_ns();
    feed(std::string("a\0b\r\n\x1b[m", 8));
    EXPECT_EQ(file(), "earlier\n") << "written before it was due";
    const uint64_t wait = host_log_wait_ns(fed_at);
    EXPECT_GT(wait, 0u);
    EXPECT_LE(wait, kDueNs);
    host_log_service(fed_at + kDueNs / 2);
    EXPECT_EQ(file(), "earlier\n");
    host_log_service(fed_at + kDueNs + 1'000'000);
    EXPECT_EQ(file(), std::string("earlier\na\0b\r\n\x1b[m", 16));
    EXPECT_EQ(host_log_wait_ns(fed_at), UINT64_MAX) << "nothing held, nothing due";

    // A full buffer goes at once; the rest waits for the close.
    const std::string big(kBufferBytes + 10, 'x');
    feed(big);
    EXPECT_EQ(file().size(), 16 + kBufferBytes);
    host_log_close();
    EXPECT_EQ(file().size(), 16 + big.size());
}

TEST_F(RawLog, EachLineBeginsWithTheTimeItBegan) {
    ASSERT_TRUE(plat_line_log(path_.c_str(), true));
    feed("one\ntwo\r\nthr");
    feed("ee\n");
    feed("\n");
    host_log_close();
    const std::string stamp = R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}\] )";
    EXPECT_TRUE(std::regex_match(file(), std::regex(stamp + "one\n" + stamp + "two\r\n" + stamp + "three\n" + stamp +
                                                    "\n")))
        << file();
}

TEST_F(RawLog, AFileThatCannotBeOpenedIsNoLog) {
    EXPECT_FALSE(plat_line_log((dir_ + "/no/such/dir/raw.log").c_str(), false));
    feed("lost");   // nowhere to go, and no harm
    EXPECT_EQ(host_log_wait_ns(host_coarse_elapsed_ns()), UINT64_MAX);
    EXPECT_TRUE(plat_line_log("", false));
}

}  // namespace
