/*
 * Checks checkForUpdate and fetchAnnouncement against the fixture's loopback server.
 * checkForUpdate fetches the update file, retrying at once up to eleven times, and compares the
 * first version field with the build's tag. A match returns true. No file at all gives the
 * connection message, a close request and false. Another version gives an OK/Cancel message with
 * the version and content, opens the download address on OK only if it is a web address, then
 * requests a close and returns false. fetchAnnouncement retries the same way and returns the file
 * as it stands, or empty. The fake pump records delays, showing there is no pause between tries.
 */
#include "app/MakerServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "MakerFixture.h"
#include "support/Fakes.h"
#include "support/Gbk.h"
#include "text/CodePage.h"

namespace sowmere::app {
namespace {

using testing::gbk;

const std::string kCurrent(kVersionTag);  // "Sowmere0512"

class UpdateCheck : public testing::MakerFixture {
protected:
    // The callback counts the program's close requests.
    bool check() {
        return checkForUpdate(pages(), dialogs, pump, serverAddress(), kCurrent,
                              [this] { ++closeRequests; });
    }
    // The update message for a version and a content.
    static std::string updateMessage(const std::string& version, const std::string& content) {
        // The expected message: a GBK label, the version, another label with CRLF, a content
        // label, then the content.
        return gbk(u8"发现最新版本 ") + version + gbk(u8" 前往更新\r\n更新内容：\r\n") + content;
    }

    testing::FakeDialogs dialogs;
    testing::FakeEventPump pump;
    int closeRequests = 0;
};

TEST_F(UpdateCheck, SameVersionLetsTheStartUpGoOn) {
    // The version field may sit anywhere among other text and fields.
    serveUpdate({gbk(u8"公告〖下载地址：http://d/〗前文〖最新版本：Sowmere0512〗后文\r\n")});
    EXPECT_TRUE(check());
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(closeRequests, 0);
    EXPECT_EQ(updateRequests(), 1);
    // requestCount counts every path, so the check fetched nothing besides the update file.
    EXPECT_EQ(server().requestCount(), 1u) << "the update file's path, and nothing else";
}

TEST_F(UpdateCheck, RetriesStraightAfterFailuresUntilTheFileArrives) {
    // Two connections close without an answer, then the file arrives on the third try.
    serveUpdate({std::nullopt, std::nullopt, gbk(u8"〖最新版本：Sowmere0512〗")});
    EXPECT_TRUE(check());
    EXPECT_EQ(updateRequests(), 3);
    EXPECT_TRUE(dialogs.boxes.empty());
    // The pump records no delays, so the retries follow one another at once.
    EXPECT_TRUE(pump.delays().empty()) << "no pause between the requests";
}

// A slow server's update file cut by the deadline is a failed try, not a file without the
// version: the check tries again instead of showing a false update notice.
TEST_F(UpdateCheck, FileCutByTheDeadline_IsRetried) {
    // A fetcher whose small-file deadline is 300 ms; other fetches keep the default limits.
    net::FetchLimits smallLimits = net::smallFileLimits();
    smallLimits.deadline = std::chrono::milliseconds(300);
    net::PageFetcher fetcher(net::FetchLimits{}, smallLimits);
    const std::string file = gbk(u8"〖最新版本：Sowmere0512〗");
    std::atomic<int> answered = 0;  // the server answers on its own threads
    server().route("", kUpdatePath, [&](const testing::HttpRequest&) {
        testing::HttpResponse response = testing::HttpResponse::ok(file, "text/plain");
        // Only the first answer drips, taking far longer than the 300 ms deadline, so that try is
        // cut; the second answers at once.
        if (answered++ == 0) response.dripEvery = std::chrono::milliseconds(100);  // 3 s
        return response;
    });

    EXPECT_TRUE(checkForUpdate(fetcher, dialogs, pump, serverAddress(), kCurrent,
                               [this] { ++closeRequests; }));
    EXPECT_TRUE(dialogs.boxes.empty());
    // One cut try plus one full answer.
    EXPECT_EQ(updateRequests(), 2);
    EXPECT_EQ(closeRequests, 0);
}

TEST_F(UpdateCheck, ElevenFailuresEndTheStartUp) {
    // Twelve failures, one more than the tries, so the check stops on its own count and not
    // because the script ran out.
    serveUpdate(std::vector<std::optional<std::string>>(12, std::nullopt));
    EXPECT_FALSE(check());
    // Eleven tries, then the connection message.
    EXPECT_EQ(updateRequests(), 11);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, gbk(u8"     无法连接到服务器"));
    EXPECT_EQ(dialogs.boxes[0].buttons, ui::Buttons::Ok);
    EXPECT_EQ(closeRequests, 1);
    EXPECT_TRUE(dialogs.addresses.empty());
    EXPECT_TRUE(pump.delays().empty());
}

TEST_F(UpdateCheck, AnotherVersionShowsTheUpdateMessageAndEnds) {
    struct Case {
        const char* name;
        std::string file;
        bool pressOk;
        std::string message;
        std::vector<std::string> opened;
    };
    const std::string address = "http://pan.example/s/new";
    // In the content, the plus-delimited placeholder becomes CRLF: the text before it, the
    // placeholder and the text after turn into two lines, as the expected message shows.
    const std::string notice = gbk(u8"〖最新版本：Sowmere0601〗〖下载地址：") + address +
                               gbk(u8"〗〖更新内容：修正导出+换行符+加快挖掘〗");
    const std::vector<Case> cases = {
        {"OK opens the download page",
         notice,
         true,
         updateMessage("Sowmere0601", gbk(u8"修正导出\r\n加快挖掘")),
         {address}},
        {"Cancel opens nothing",
         notice,
         false,
         updateMessage("Sowmere0601", gbk(u8"修正导出\r\n加快挖掘")),
         {}},
        {"content without the placeholder stays on one line",
         gbk(u8"〖更新内容：一行内容〗〖最新版本：Sowmere0400〗"),
         true,
         updateMessage("Sowmere0400", gbk(u8"一行内容")),
         {}},
        {"only the first version field counts",
         gbk(u8"〖最新版本：Sowmere0601〗〖最新版本：Sowmere0512〗"),
         false,
         updateMessage("Sowmere0601", ""),
         {}},
        {"an unclosed version field is empty",
         gbk(u8"〖最新版本：Sowmere0512\r\n〖下载地址：http://d/"),
         true,
         updateMessage("", ""),
         {}},
        {"an error page without fields",
         "<html>404 Not Found</html>",
         false,
         updateMessage("", ""),
         {}},
        {"the version compares byte for byte",
         gbk(u8"〖最新版本：sowmere0512〗"),
         false,
         updateMessage("sowmere0512", ""),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs = {};
        closeRequests = 0;
        // The fake dialog answers the message box with OK when true, Cancel when false.
        dialogs.answers = {c.pressOk};
        serveUpdate({c.file});
        // Any version but the build's own, including a missing one, ends the start-up with one box
        // and one close request.
        EXPECT_FALSE(check());
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, c.message);
        EXPECT_EQ(dialogs.boxes[0].buttons, ui::Buttons::OkCancel);
        EXPECT_EQ(dialogs.addresses, c.opened);
        EXPECT_EQ(closeRequests, 1);
    }
}

// OK opens the download address in the browser as it stands when it is a web address, as http
// when it names no scheme, and not at all when it is empty, names another scheme (one that runs
// or reads local things) or has no host.
TEST_F(UpdateCheck, DownloadAddressSchemes_OnlyWebAddressesReachTheBrowser) {
    struct Case {
        std::string address;
        std::optional<std::string> opened;
    };
    const std::vector<Case> cases = {
        {"http://pan.example/s/1", "http://pan.example/s/1"},
        {"HTTPS://pan.example/s/1", "HTTPS://pan.example/s/1"},
        {"www.example.com", "http://www.example.com"},
        {"pan.example/s/1?p=2", "http://pan.example/s/1?p=2"},
        {"localhost:8080/x", "http://localhost:8080/x"},
        {gbk(u8"例子.中国/下载"), gbk(u8"http://例子.中国/下载")},
        {"", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"FILE:/etc/passwd", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"mailto:a@example.com", std::nullopt},
        {"ftp://pan.example/", std::nullopt},
        {"smb://host/share", std::nullopt},
        {"C:\\Windows\\notepad.exe", std::nullopt},
        {"/usr/bin/xterm", std::nullopt},
        {"./run.sh", std::nullopt},
        {"~/run.sh", std::nullopt},
        {"http://", std::nullopt},
        {"http:///etc/passwd", std::nullopt},
        {"http:pan.example", std::nullopt},
        {"http://a b/", std::nullopt},
        {"pan.example/\x01", std::nullopt},
        {"-http://x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        dialogs = {};
        dialogs.answers = {true};
        // Each address is put into the download field of a newer version's file, and OK is
        // pressed.
        serveUpdate({gbk(u8"〖最新版本：Sowmere0601〗〖下载地址：") + c.address + gbk(u8"〗")});
        EXPECT_FALSE(check());
        EXPECT_EQ(dialogs.addresses,
                  c.opened ? std::vector<std::string>{*c.opened} : std::vector<std::string>{});
    }
}

TEST_F(UpdateCheck, HugeUpdateContent_MessageShowsItsFirst64KiB_AndOkStillOpensTheAddress) {
    const std::string address = "http://pan.example/s/new";
    std::string content = "a";  // an odd byte, so that 64 KiB falls inside a character
    // Each GBK character is two bytes, so the content is 100,001 bytes and the message exceeds 64
    // KiB.
    for (int i = 0; i < 50'000; ++i) content += gbk(u8"中");
    dialogs.answers = {true};
    serveUpdate({gbk(u8"〖最新版本：Sowmere0601〗〖下载地址：") + address +
                 gbk(u8"〗〖更新内容：") + content + gbk(u8"〗")});
    EXPECT_FALSE(check());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const std::string& shown = dialogs.boxes[0].text;
    const std::string whole = updateMessage("Sowmere0601", content);
    // The message is capped at 65,536 bytes and may be one byte shorter, so a two-byte character
    // is not cut.
    EXPECT_LE(shown.size(), 64u << 10);
    EXPECT_GE(shown.size(), (64u << 10) - 1);
    EXPECT_EQ(shown, whole.substr(0, shown.size()));
    // UTF-8 EF BF BD is the replacement character, which would mark a split character.
    EXPECT_EQ(text::localToUtf8(shown).find("\xEF\xBF\xBD"), std::string::npos)
        << "no character is split";
    // Trimming the shown text does not affect the address: OK still opens it.
    EXPECT_EQ(dialogs.addresses, std::vector<std::string>{address});
}

std::string publishedFile(const std::string& path) {
    // SOWMERE_SERVER_DIR points to the published server files; on disk the folder name has a plain
    // space where the request path has %20.
    std::ifstream in(std::string(SOWMERE_SERVER_DIR) + "/fb s,e,v,sen/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(UpdateCheck, PublishedFilesNameThisBuildAndOneAnnouncementLine) {
    serveUpdate({publishedFile("qelvo/gx.txt")});
    // Fails when the published update file names a version other than this build's.
    EXPECT_TRUE(check()) << "server/ must name the build's version";
    const std::string announcement = publishedFile("gegz.txt");
    EXPECT_FALSE(announcement.empty());
    // The announcement must be a single line, with no CR or LF anywhere.
    EXPECT_EQ(announcement.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(text::localToUtf8(announcement).find("\xEF\xBF\xBD"), std::string::npos)
        << "GBK throughout";
}

class Announcement : public testing::MakerFixture {
protected:
    testing::FakeEventPump pump;
};

TEST_F(Announcement, IsTheFileUnchangedAfterFailedTries) {
    // Spaces, a tab, brackets and the placeholder must all come back unchanged, unlike the update
    // content.
    const std::string line = gbk(u8"欢迎使用  〖公告〗 \t+换行符+");
    serveAnnouncement({std::nullopt, std::nullopt, line});
    EXPECT_EQ(fetchAnnouncement(pages(), pump, serverAddress()), line);
    EXPECT_EQ(announcementRequests(), 3);
    // Only the announcement was fetched: no update check happened along the way.
    EXPECT_EQ(server().requestCount(), 3u) << "the announcement's path, and nothing else";
    EXPECT_TRUE(pump.delays().empty());
}

TEST_F(Announcement, IsEmptyAfterElevenFailures) {
    serveAnnouncement(std::vector<std::optional<std::string>>(12, std::nullopt));
    // After eleven failed tries the announcement is empty rather than an error.
    EXPECT_EQ(fetchAnnouncement(pages(), pump, serverAddress()), "");
    EXPECT_EQ(announcementRequests(), 11);
}

}  // namespace
}  // namespace sowmere::app
