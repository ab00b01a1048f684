#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "redis/QueueAddress.h"

using sowmere::redis::describe;
using sowmere::redis::parseQueueAddress;

TEST(QueueAddress, ReadsHostPortDatabaseAndName_AndWritesThemBack) {
    struct Case {
        std::string text;
        std::string host;
        int port;
        int db;
        std::string name;
        std::string described;
    };
    const std::vector<Case> cases = {
        {"redis://localhost/phones", "localhost", 6379, 0, "phones",
         "redis://localhost:6379/phones"},
        {"redis://10.0.0.5:7000/3/batch-1", "10.0.0.5", 7000, 3, "batch-1",
         "redis://10.0.0.5:7000/3/batch-1"},
        {"redis://[::1]:6380/0/x", "::1", 6380, 0, "x", "redis://[::1]:6380/x"},
        {"redis://redis.example.com/15/a:b.c", "redis.example.com", 6379, 15, "a:b.c",
         "redis://redis.example.com:6379/15/a:b.c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto address = parseQueueAddress(c.text, error);
        ASSERT_TRUE(address) << error;
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->db, c.db);
        EXPECT_EQ(address->name, c.name);
        EXPECT_EQ(describe(*address), c.described);
        EXPECT_TRUE(parseQueueAddress(describe(*address), error));
    }
}

TEST(QueueAddress, Faults_AreRefusedSayingWhatIsWrong) {
    struct Case {
        std::string text;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"http://localhost/x", "redis://"},
        {"redis://localhost", "/NAME"},
        {"redis://localhost/", "name"},
        {"redis:///x", "host is missing"},
        {"redis://localhost:/x", "port"},
        {"redis://localhost:0/x", "port"},
        {"redis://localhost:65536/x", "port"},
        {"redis://localhost:12ab/x", "port"},
        {"redis://localhost/16/x", "database"},
        {"redis://localhost/-1/x", "database"},
        {"redis://localhost/1/2/x", "slash"},
        {"redis://local#host/x", "host holds"},
        {"redis://user:pw@localhost/x", "user names"},
        {"redis://[::1/x", "brackets"},
        {"redis://[::1]x/x", ":PORT"},
        {"redis://[CCCC.C]/x", "not an IPv6 address"},
        {"redis://localhost/a b", "blank"},
        {"redis://localhost/{x}", "brace"},
        {"redis://localhost/" + std::string(201, 'n'), "longer than 200"},
        {"redis://localhost/\xD6\xD0", "printable ASCII"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(parseQueueAddress(c.text, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(QueueAddress, TypedAddressShown_HasItsPasswordRemoved) {
    struct Case {
        std::string typed;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"redis://alice:S3cretPW@localhost:6379/x", "redis://alice:***@localhost:6379/x"},
        {"redis://S3cretPW@localhost/x", "redis://***@localhost/x"},
        {"redis://:S3cret@PW@localhost/x", "redis://:***@localhost/x"},
        {"alice:S3cretPW@localhost/x", "alice:***@localhost/x"},
        {"redis://localhost/x@y", "redis://localhost/x@y"},
        {"redis://localhost/x", "redis://localhost/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(sowmere::redis::withoutPassword(c.typed), c.shown);
    }
}
