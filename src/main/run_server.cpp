#include "main/run_server.hpp"

#include "access/ip_allow_list.hpp"
#include "config/command_line.hpp"
#include "files_api/file_api.hpp"
#include "http/server.hpp"
#include "main/banner.hpp"
#include "main/content_dir.hpp"
#include "main/open_file_limit.hpp"
#include "main/rpc_socket_path.hpp"
#include "routes/app_state.hpp"
#include "routes/router.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/idle_heap_trimmer.hpp"
#include "storage/local_storage.hpp"
#include "storage/shared_listing_storage.hpp"
#include "voice/pocketsphinx_recognizer.hpp"
#include "voice/voice_service.hpp"
#include "webdav/cors_policy.hpp"
#include "webdav/webdav_handler.hpp"

#include <csignal>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <optional>
#include <sstream>

namespace orbik::main {

namespace {

constexpr unsigned short k_listen_port = 8080;
constexpr unsigned k_malloc_arenas = 4;
constexpr unsigned k_malloc_mmap_threshold = 128 * 1024;

int fail_start(const std::string& what, const std::error_code& ec)
{
    std::cerr << "Error: " << what << ": " << ec.message() << " (os error " << ec.value() << ")\n";
    return 1;
}

std::string endpoint_text(const boost::asio::ip::tcp::endpoint& ep)
{
    std::ostringstream out;
    out << ep;
    return out.str();
}

} // namespace

int run_server(int argc, char** argv)
{
    const boost::asio::ip::tcp::endpoint listen_on{boost::asio::ip::make_address_v4("127.0.0.1"), k_listen_port};
    // A client that goes away mid-response must fail that one write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Hundreds of blocking-pool threads would otherwise each get a malloc arena of their own,
    // and resident memory would creep up with every new thread under load.
    mallopt(M_ARENA_MAX, static_cast<int>(k_malloc_arenas));
    // Large buffers (request bodies, preloaded files) go straight to the system and back when freed,
    // instead of staying in the heap after a burst of big requests.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(k_malloc_mmap_threshold));
    // What a burst's requests freed goes back to the system once the process is quiet again.
    runtime::IdleHeapTrimmer heap_trimmer;
    startup::raise_open_file_limit();

    std::optional<http::Server> server;
    try {
        server.emplace();
    } catch (const std::exception& e) {
        std::cerr << "Failed building the Runtime: " << e.what() << "\n";
        return 1;
    }

    const config::Args args = config::parse_args(argc, argv);
    const std::filesystem::path content_dir = startup::prepare_content_dir(args.content_dir);

    access::IpAllowList allowed(args.allowed_ips);
    runtime::BlockingPool blocking_pool;
    // Listings of one folder that arrive together share one read of it (PROPFIND, the file API).
    auto dav_handler = std::make_shared<const webdav::WebDavHandler>(
        std::make_unique<storage::SharedListingStorage>(
            std::make_unique<storage::LocalStorage>(content_dir, blocking_pool)),
        blocking_pool);
    std::shared_ptr<const files_api::FileApi> file_api;
    if (args.file_api)
        file_api = std::make_shared<const files_api::FileApi>(
            std::make_unique<storage::SharedListingStorage>(
                std::make_unique<storage::LocalStorage>(content_dir, blocking_pool)),
            files_api::AccessRules{allowed, args.dav_user, args.dav_pass, args.dav_guest, listen_on.port()});
    std::shared_ptr<voice::VoiceService> voice;
    if (args.voice) {
        // Only the first session loads the model: start-up stays as quick as without it.
        auto make_recognizer = [] { return std::make_unique<voice::PocketsphinxRecognizer>(ORBIK_VOICE_MODEL_DIR); };
        voice = std::make_shared<voice::VoiceService>(blocking_pool, make_recognizer,
                                                      voice::VoiceSettings{.listener_port = listen_on.port()});
    }
    auto state = std::make_shared<const routes::AppState>(
        routes::AppState{content_dir, args.dav_user, args.dav_pass, std::move(allowed), std::move(dav_handler),
                         args.dav_guest, std::move(file_api), std::move(voice)});
    http::Handler router = routes::build_router(state, webdav::CorsPolicy{});

    const std::string socket_path = startup::rpc_socket_path();
    if (auto ec = startup::prepare_rpc_socket_path(socket_path))
        return fail_start("cannot prepare the RPC socket path " + socket_path, ec);

    startup::print_banner(std::cout, socket_path, content_dir, args.dav_user, args.dav_guest, args.file_api,
                          args.voice);
    std::cout.flush();

    if (auto ec = server->listen(listen_on)) return fail_start("cannot listen on " + endpoint_text(listen_on), ec);
    startup::print_listening(std::cout, endpoint_text(server->local_endpoint()), socket_path);
    std::cout.flush();

    server->run(std::move(router));
    return 0;
}

} // namespace orbik::main
