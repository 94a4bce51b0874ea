/*
 * Runs the same sequence of requests below a short directory and below one whose path exceeds
 * PATH_MAX, and expects equal statuses and equal GET bodies. The short run acts as the control for
 * the long one.
 */
#include "dav_harness.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace orbik::testing {
namespace {

// Paths longer than one lookup of the kernel can take: every method must reach what the
// others create there, exactly as it does on a short path.
TEST(LongPaths, EveryMethodAgreesWithTheShortPath)
{
    DavHarness dav;
    // 200 characters stay under the usual 255-byte limit on a single name, so only the path's
    // total length is put to the test.
    const std::string segment(200, 'n');
    std::string long_dir = "/dav/long";
    ASSERT_EQ(dav.call("MKCOL", long_dir).status, 201u);
    // Each MKCOL adds one level, as the parent must exist. With a PATH_MAX of 4096 the loop starts
    // at 9 characters, adds 201 a turn and stops after 22 turns at 4431, so the path is too long
    // even without its "/dav" prefix.
    while (long_dir.size() < PATH_MAX + 200) {
        long_dir += "/" + segment;
        ASSERT_EQ(dav.call("MKCOL", long_dir).status, 201u) << long_dir.size();
    }
    ASSERT_EQ(dav.call("MKCOL", "/dav/short").status, 201u);

    const std::string k_lock = "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/>"
                               "</D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>";
    const std::string k_proppatch = "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop>"
                                    "<x:a xmlns:x=\"urn:x\">1</x:a></D:prop></D:set></D:propertyupdate>";
    struct Step {
        std::string_view method;
        std::string_view leaf; // below the directory
        std::string_view to;   // the Destination's leaf below the same directory, if any
        DavHarness::HeaderList headers;
        std::string body;
        unsigned status;
    };
    // Order matters: PUT writes "hello", PATCH appends " world", and COPY and MOVE carry that into
    // sub/g.txt, which must still be readable after sub3 is deleted.
    const Step steps[] = {
        {"PUT", "f.txt", "", {}, "hello", 201},
        {"GET", "f.txt", "", {}, "", 200},
        {"HEAD", "f.txt", "", {}, "", 200},
        {"PROPFIND", "f.txt", "", {{"Depth", "0"}}, "", 207},
        {"PROPFIND", "", "", {{"Depth", "1"}}, "", 207},
        {"PROPPATCH", "f.txt", "", {}, k_proppatch, 207},
        {"PATCH",
         "f.txt",
         "",
         {{"Content-Type", "application/x-sabredav-partialupdate"}, {"X-Update-Range", "append"}},
         " world",
         204},
        {"LOCK", "f.txt", "", {}, k_lock, 200},
        {"LOCK", "locked.txt", "", {}, k_lock, 201},
        {"MKCOL", "sub", "", {}, "", 201},
        {"COPY", "f.txt", "g.txt", {}, "", 201},
        {"MOVE", "g.txt", "sub/g.txt", {}, "", 201},
        {"COPY", "sub", "sub2", {}, "", 201},
        {"MOVE", "sub2", "sub3", {}, "", 201},
        {"DELETE", "sub3", "", {}, "", 204},
        {"GET", "sub/g.txt", "", {}, "", 200},
        {"DELETE", "f.txt", "", {}, "", 204},
        {"GET", "f.txt", "", {}, "", 404},
    };
    for (const auto& step : steps) {
        std::vector<Reply> replies;
        for (const std::string& dir : {std::string("/dav/short"), long_dir}) {
            DavHarness::HeaderList headers = step.headers;
            // HeaderList holds string views, so this string must live until the call returns.
            std::string destination = dir + "/" + std::string(step.to);
            if (!step.to.empty()) headers.emplace_back("Destination", destination);
            replies.push_back(
                dav.call(std::string(step.method), dir + "/" + std::string(step.leaf), headers, step.body));
            EXPECT_EQ(replies.back().status, step.status) << step.method << " " << step.leaf << " below " << dir.size();
        }
        // Multistatus replies name the directory in their hrefs and so differ between the two
        // runs; file contents must not.
        if (step.method == "GET") {
            EXPECT_EQ(replies[0].body, replies[1].body) << step.leaf;
        }
    }
    // The whole chain goes with its top, however long its paths.
    EXPECT_EQ(dav.call("DELETE", "/dav/long").status, 204u);
    // Asks about the top directory alone, because a std::filesystem lookup of the full path would
    // itself exceed the limit.
    EXPECT_FALSE(std::filesystem::exists(dav.root() / "long"));
}

} // namespace
} // namespace orbik::testing
