// Whole WebDAV requests, as the endpoint hands them on, against a small content directory:
//   METHOD target\n
//   name: value\n        (any number of header lines)
//   \n
//   body
// Whatever is asked, nothing beside the content directory is read, written or listed (a
// sentinel directory with a random name lives there), XML answers are well-formed, header
// values hold no line breaks, and a streamed body delivers exactly its announced length.
// The content directory is rebuilt whenever a request changed it.
#include "http/body.hpp"
#include "http/message.hpp"
#include "runtime/blocking_pool.hpp"
#include "storage/local_storage.hpp"
#include "webdav/webdav_handler.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <libxml/parser.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;
namespace asio = boost::asio;
using orbik::http::Request;
using orbik::http::Response;

namespace {

std::string random_word()
{
    std::random_device rd;
    std::string out;
    for (int i = 0; i < 16; ++i) out += "abcdefghijklmnopqrstuvwxyz"[rd() % 26];
    return out;
}

struct Fixture {
    fs::path base;
    fs::path content;
    fs::path outside;
    std::string secret; // also the name of the file beside the content directory
    std::string pristine;
    ino_t content_inode = 0;

    Fixture()
    {
        const char* tmp = std::getenv("TMPDIR");
        base = fs::path(tmp && *tmp ? tmp : "/tmp") / ("orbik-fuzz-dav-" + std::to_string(::getpid()));
        content = base / "content";
        outside = base / "outside";
        secret = random_word();
        fs::remove_all(base);
        fs::create_directories(outside);
        write(outside / (secret + ".txt"), secret);
        build();
        pristine = snapshot();
        struct stat st {};
        ::stat(content.c_str(), &st);
        content_inode = st.st_ino;
        std::atexit([] { fs::remove_all(instance().base); });
    }

    static Fixture& instance()
    {
        static Fixture f;
        return f;
    }

    static void write(const fs::path& p, std::string_view text)
    {
        std::ofstream(p, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    }

    // Refills the content directory in place: the handler keeps the directory itself open.
    void build() const
    {
        fs::create_directories(content);
        for (const auto& e : fs::directory_iterator(content)) fs::remove_all(e.path());
        fs::create_directories(content / "dir" / "sub");
        write(content / "notes.txt", "0123456789");
        write(content / "dir" / "inner.md", "# inner\n");
        write(content / ".hidden", "h");
        write(content / "big.bin", std::string(300 * 1024, 'b')); // above the preload limit
        fs::create_directory_symlink("../outside", content / "escape");
        fs::create_symlink(outside / (secret + ".txt"), content / "secret-link");
        fs::create_symlink("notes.txt", content / "inner-link");
    }

    // Names, sizes and modification times of everything below the base directory.
    std::string snapshot() const
    {
        std::ostringstream out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0) continue;
            out << it->path().native() << ' ' << st.st_mode << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << '.'
                << st.st_mtim.tv_nsec << '\n';
        }
        return out.str();
    }

    void check_outside_untouched() const
    {
        std::set<std::string> beside, inside;
        for (const auto& e : fs::directory_iterator(base)) beside.insert(e.path().filename());
        for (const auto& e : fs::directory_iterator(outside)) inside.insert(e.path().filename());
        if (beside != std::set<std::string>{"content", "outside"}) std::abort();
        if (inside != std::set<std::string>{secret + ".txt"}) std::abort();
        std::ifstream in(outside / (secret + ".txt"), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text != secret) std::abort();
        struct stat st {};
        if (::stat(content.c_str(), &st) != 0 || st.st_ino != content_inode) {
            std::fprintf(stderr, "the content directory itself was removed or replaced\n");
            std::abort();
        }
    }
};

bool is_well_formed_xml(std::string_view text)
{
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    const bool ok = doc && ctxt->wellFormed && ctxt->nsWellFormed;
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    return ok;
}

Request parse_input(std::string_view input)
{
    Request request;
    auto take_line = [&input]() {
        const auto eol = input.find('\n');
        std::string_view line = input.substr(0, eol);
        input = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
        return line;
    };
    const std::string_view first = take_line();
    const auto space = first.find(' ');
    request.method = std::string(first.substr(0, space));
    request.target = space == std::string_view::npos ? "/dav/" : std::string(first.substr(space + 1));
    while (!input.empty()) {
        const std::string_view line = take_line();
        if (line.empty()) break;
        const auto colon = line.find(':');
        std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        if (value.starts_with(' ')) value.remove_prefix(1);
        request.headers.add(std::string(line.substr(0, colon)), std::string(value));
    }
    request.body = std::make_shared<orbik::http::StringBodyReader>(std::string(input));
    return request;
}

asio::awaitable<void> serve_one(const orbik::webdav::WebDavHandler& handler, Request& request, const Fixture& f,
                                bool request_mentions_secret)
{
    Response response = co_await handler.handle(request);
    if (response.status < 100 || response.status > 599) std::abort();
    for (const auto& h : response.headers)
        if (h.name.empty() || h.name.view().find_first_of("\r\n\0:", 0, 4) != std::string_view::npos ||
            h.value.view().find_first_of("\r\n\0", 0, 3) != std::string_view::npos)
            std::abort();

    std::string body;
    if (auto* stream = response.body.stream()) {
        std::array<char, 65536> chunk;
        try {
            while (body.size() < response.body.size()) {
                const std::size_t n = co_await stream->read_some(chunk);
                if (n == 0) break;
                body.append(chunk.data(), n);
            }
            if (body.size() != response.body.size()) std::abort();
        } catch (const std::exception&) {
            // The transport closes the connection: allowed, the client sees the cut.
        }
    } else {
        body = std::string(response.body.bytes());
    }
    // Set ORBIK_FUZZ_VERBOSE to see the answers while reproducing an input.
    static const bool verbose = std::getenv("ORBIK_FUZZ_VERBOSE") != nullptr;
    if (verbose)
        std::fprintf(stderr, "%s %s -> %u, %zu body bytes\n%.300s\n", request.method.c_str(), request.target.c_str(),
                     response.status, body.size(), body.c_str());
    // Answers echo parts of the request (property names, lock owners), and the fuzzer may
    // have learnt the secret from the comparisons above; only a secret it did not send counts.
    if (body.find(f.secret) != std::string::npos && !request_mentions_secret) std::abort();
    auto type = response.headers.get("content-type");
    if (type && type->find("xml") != std::string_view::npos && !body.empty() && request.method != "GET" &&
        !is_well_formed_xml(body))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture& fixture = Fixture::instance();
    static orbik::runtime::BlockingPool pool(4);
    static orbik::webdav::WebDavHandler handler(std::make_unique<orbik::storage::LocalStorage>(fixture.content, pool),
                                                pool);
    static asio::io_context io;

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Request request = parse_input(input);
    const bool mentions_secret = input.find(fixture.secret) != std::string_view::npos;
    asio::co_spawn(io, serve_one(handler, request, fixture, mentions_secret), [](std::exception_ptr e) {
        if (e) std::abort(); // handle() promises to turn every failure into a response
    });
    io.run();
    io.restart();

    fixture.check_outside_untouched();
    if (fixture.snapshot() != fixture.pristine) {
        fixture.build();
        fixture.pristine = fixture.snapshot();
    }
    return 0;
}
